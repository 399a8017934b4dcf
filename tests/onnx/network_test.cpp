// rknn_init on network images (run mode 6): the network is parsed once, at
// init, and refused there; a build without the mode refuses every network
// image with its own code. With the mode (the NetworkMode cases, absent from
// builds without it), runs and the sample's test network against the demo
// model on the sample scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fitpick.h"
#include "group_table.h"
#include "model_image.h"
#include "onnx_bytes.h"
#include "rknn_standin_trace.h"
#include "segrun.h"

namespace {

using rknn_standin::ModelDescription;

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << path;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string fixture(const char* name) { return std::string(NAIL_ONNX_FIXTURES) + "/" + name; }

// A 16x16 -> 16x16 network image around these ONNX bytes, bypassing
// nailscope-model's checks.
std::vector<uint8_t> network_image(std::vector<uint8_t> onnx, uint32_t output_side) {
  ModelDescription desc = rknn_standin::valid_model(16, 16, 0, output_side, output_side);
  desc.run.mode = rknn_standin::RunMode::kNetwork;
  desc.payload = std::move(onnx);
  return rknn_standin::build_model_image(desc);
}

// The same around a 2-channel network, with a record changed by `edit`.
template <class Edit>
std::vector<uint8_t> two_channel_image(Edit edit) {
  ModelDescription desc = rknn_standin::valid_model(16, 16, 0, 16, 16);
  desc.run.mode = rknn_standin::RunMode::kNetwork;
  desc.network.output_channels = 2;
  desc.network.output_channel = 1;
  desc.payload = file_bytes(fixture("softmax-2.onnx"));
  edit(desc);
  return rknn_standin::build_model_image(desc);
}

int32_t init_result(std::vector<uint8_t> image) {
  rknn_context context = 0;
  const int result =
      rknn_init(&context, image.data(), static_cast<uint32_t>(image.size()), 0, nullptr);
  if (context != 0) rknn_destroy(context);
  return result;
}

constexpr int32_t kNoNetworkSupport = -7;
constexpr int32_t kLoaded = NAIL_NETWORK_MODE ? 0 : kNoNetworkSupport;

// rknn_init's result and the cause it keeps (rknn_standin_init_refusal).
TEST(NetworkImage, RknnInitLoadsTheNetworkOrRefusesItWithTheCause) {
  std::vector<uint8_t> good = file_bytes(fixture("small.onnx"));  // 16x16 in, 8x8 out
  std::vector<uint8_t> cut(good.begin(),
                           good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  using namespace onnxbytes;
  const Bytes group_zero =
      model(message(1, node("Conv", {"x", "w"}, "y",
                            {ints_attribute("kernel_shape", {1, 1}), int_attribute("group", 0)})) +
            message(5, tensor("w", {1, 3, 1, 1}, floats_raw({1, 0, 0}))) +
            message(11, value("x", {1, 3, 16, 16})) + message(12, value("y", {1, 1, 16, 16})));
  // A 1x1 Conv whose output's height and width are dims of their own: the
  // image's output record sizes it.
  const Bytes open_output =
      model(message(1, node("Conv", {"x", "w"}, "y", {ints_attribute("kernel_shape", {1, 1})})) +
            message(5, tensor("w", {1, 3, 1, 1}, floats_raw({1, 0, 0}))) +
            message(11, value("x", {1, 3, 16, 16})) + message(12, value("y", {1, 1, -1, -1})));
  const char* const no_mode = "this build of the stand-in runtime has no network mode";
  const struct {
    const char* what;
    std::vector<uint8_t> image;
    int32_t result;
    const char* cause;  // a part of it; "" for none
  } cases[] = {
      {"the tool's image", file_bytes(fixture("small.img")), kLoaded,
       NAIL_NETWORK_MODE ? "" : no_mode},
      {"a network image built here", network_image(good, 8), kLoaded,
       NAIL_NETWORK_MODE ? "" : no_mode},
      {"records that do not match the network's sizes", network_image(good, 16), -1,
       "the model image breaks its format"},
      {"a dynamic output, sized by the output record", network_image(to_vector(open_output), 16),
       kLoaded, NAIL_NETWORK_MODE ? "" : no_mode},
      {"a network cut in half", network_image(cut, 8), -1,
       "its network: not an ONNX model: its protobuf encoding is broken"},
      {"not a model image",
       {'o', 'n', 'n', 'x'},
       -1,
       "not a model image of the stand-in runtime (it does not start with RKSI)"},
      // Refused by our checks before OpenCV sees it, in every build.
      {"a Conv of group 0", network_image(to_vector(group_zero), 16), -1,
       "node 'y' (Conv): group 0: must be 1..65536"},
      {"a 2-channel network, channel 1", two_channel_image([](ModelDescription&) {}), kLoaded,
       NAIL_NETWORK_MODE ? "" : no_mode},
      {"channel 2 of 2",
       two_channel_image([](ModelDescription& d) { d.network.output_channel = 2; }), -1,
       "the model image breaks its format"},
      {"a channel count the network does not have",
       two_channel_image([](ModelDescription& d) { d.network.output_channels = 3; }), -1,
       "the model image breaks its format"},
      {"an NHWC output that is NCHW", two_channel_image([](ModelDescription& d) {
         d.network.output_layout = rknn_standin::ImageLayout::kNhwc;
       }),
       -1, "the model image breaks its format"},
      {"activation 3", two_channel_image([](ModelDescription& d) {
         d.network.activation = rknn_standin::Activation(3);
       }),
       -1, "the model image breaks its format"},
      {"weight storage 3", two_channel_image([](ModelDescription& d) {
         d.network.weights = rknn_standin::WeightStorage(3);
       }),
       -1, "the model image breaks its format"},
      // Well formed, so only loading the network can refuse it.
      {"an operator OpenCV does not know",
       network_image(file_bytes(fixture("unknown-op.onnx")), 16),
       NAIL_NETWORK_MODE ? -1 : kNoNetworkSupport,
       NAIL_NETWORK_MODE
           ? "has no layer for the operator nail.test.NoSuchOperator of the node that makes 'z'"
           : no_mode},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, init_result(c.image)) << c.what;
    EXPECT_EQ(0u, rknn_standin_live_contexts()) << c.what;
    const std::string cause = rknn_standin::init_refusal();
    if (c.cause[0] == '\0')
      EXPECT_EQ("", cause) << c.what;
    else
      EXPECT_NE(std::string::npos, cause.find(c.cause)) << c.what << ": " << cause;
  }
  // The cause is cut to the caller's room and always terminated.
  init_result(network_image(to_vector(group_zero), 16));
  char room[8];
  std::memset(room, 'x', sizeof room);
  EXPECT_EQ(rknn_standin::init_refusal().size(), rknn_standin_init_refusal(room, sizeof room));
  EXPECT_STREQ("node 'y", room);
}

#if NAIL_NETWORK_MODE
// Runs use the network parsed at init: damaging the ONNX bytes in the image
// that the context was made from changes nothing.
TEST(NetworkMode, RunsUseTheNetworkParsedAtInit) {
  std::vector<uint8_t> image = file_bytes(fixture("small.img"));
  ModelDescription desc;
  ASSERT_TRUE(rknn_standin::read_model_image(image.data(), image.size(), &desc));
  rknn_context context = 0;
  ASSERT_EQ(0, rknn_init(&context, image.data(), static_cast<uint32_t>(image.size()), 0, nullptr));
  rknn_tensor_attr input_attr = rknn_standin::to_attr(desc.input);
  rknn_tensor_attr output_attr = rknn_standin::to_attr(desc.output);
  rknn_tensor_mem* input = rknn_create_mem(context, input_attr.size_with_stride);
  rknn_tensor_mem* output = rknn_create_mem(context, output_attr.size_with_stride);
  ASSERT_EQ(0, rknn_set_io_mem(context, input, &input_attr));
  ASSERT_EQ(0, rknn_set_io_mem(context, output, &output_attr));
  uint8_t* pixels = static_cast<uint8_t*>(input->virt_addr);
  for (uint32_t i = 0; i < input->size; ++i)
    pixels[i] = static_cast<uint8_t>(i % 3 == 0 ? 200 + i % 50 : 140);

  std::vector<std::vector<uint8_t>> outputs;
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(0, rknn_run(context, nullptr));
    const uint8_t* written = static_cast<const uint8_t*>(output->virt_addr);
    outputs.emplace_back(written, written + output->size);
    std::fill(image.begin() + rknn_standin::kImageFixedBytes + rknn_standin::kNetworkRecordBytes,
              image.end(), uint8_t{0xFF});
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_NE(outputs[0], std::vector<uint8_t>(64, 0));  // the run wrote something
  rknn_destroy_mem(context, input);
  rknn_destroy_mem(context, output);
  rknn_destroy(context);
}

// One run of sqrt(channel 0) on a 4x4 frame: (R - 128) / 128 is negative,
// and its root NaN, only where a pixel's red is below 128.
TEST(NetworkMode, RunRefusesWhatItCannotWriteWhole) {
  using namespace onnxbytes;
  const Bytes root =
      model(message(1, node("Conv", {"x", "w"}, "c", {ints_attribute("kernel_shape", {1, 1})})) +
            message(1, node("Sqrt", {"c"}, "y")) +
            message(5, tensor("w", {1, 3, 1, 1}, floats_raw({1, 0, 0}))) +
            message(11, value("x", {1, 3, 4, 4})) + message(12, value("y", {1, 1, 4, 4})));
  ModelDescription desc = rknn_standin::valid_model(4, 4, 0, 4, 4);
  desc.run.mode = rknn_standin::RunMode::kNetwork;
  desc.network.mean[0] = 128.0f;
  desc.network.scale[0] = 1.0f / 128.0f;
  desc.output.scale = 1.0f / 255.0f;
  desc.payload = to_vector(root);
  constexpr uint8_t kUntouched = 0x55;
  const struct {
    const char* what;
    int32_t dark_cell;                   // the pixel whose red is 0, or -1
    uint32_t input_short, output_short;  // bytes taken off the memories and their records
    float scale;
    int32_t result;
  } cases[] = {
      {"every cell a number", -1, 0, 0, 1.0f / 255.0f, 0},
      {"a NaN in the first cell only", 0, 0, 0, 1.0f / 255.0f, -1},
      {"a NaN in the last cell only", 15, 0, 0, 1.0f / 255.0f, -1},
      {"an input memory one row short", -1, 4 * 3, 0, 1.0f / 255.0f, -1},
      {"an output smaller than declared", -1, 0, 1, 1.0f / 255.0f, -1},
      {"output scale 0", -1, 0, 0, 0.0f, -1},
  };
  for (const auto& c : cases) {
    // The runtime binds only the model's own records, so a short memory or
    // a scale of 0 is the model image's: refused when it is opened or when
    // it runs, and never written.
    ModelDescription d = desc;
    d.input.size_with_stride -= c.input_short;
    d.output.size_with_stride -= c.output_short;
    d.output.scale = c.scale;
    std::vector<uint8_t> image = rknn_standin::build_model_image(d);
    rknn_context context = 0;
    if (rknn_init(&context, image.data(), static_cast<uint32_t>(image.size()), 0, nullptr) != 0) {
      EXPECT_NE(0, c.result) << c.what << ": refused when opened";
      EXPECT_EQ(0u, rknn_standin_live_contexts()) << c.what;
      continue;
    }
    rknn_tensor_attr in_attr = rknn_standin::to_attr(d.input);
    rknn_tensor_attr out_attr = rknn_standin::to_attr(d.output);
    rknn_tensor_mem* in = rknn_create_mem(context, in_attr.size_with_stride);
    rknn_tensor_mem* out = rknn_create_mem(context, out_attr.size_with_stride);
    ASSERT_EQ(0, rknn_set_io_mem(context, in, &in_attr)) << c.what;
    ASSERT_EQ(0, rknn_set_io_mem(context, out, &out_attr)) << c.what;
    uint8_t* pixels = static_cast<uint8_t*>(in->virt_addr);
    for (uint32_t i = 0; i < in->size; ++i) pixels[i] = 200;
    if (c.dark_cell >= 0) pixels[c.dark_cell * 3] = 0;
    std::memset(out->virt_addr, kUntouched, out->size);
    EXPECT_EQ(c.result, rknn_run(context, nullptr)) << c.what;
    const uint8_t* written = static_cast<const uint8_t*>(out->virt_addr);
    // sqrt((200 - 128) / 128) = 0.75: level round(0.75 * 255) - 128 = 63.
    const uint8_t expected = c.result == 0 ? 63 : kUntouched;
    EXPECT_EQ(std::vector<uint8_t>(out->size, expected),
              std::vector<uint8_t>(written, written + out->size))
        << c.what;
    rknn_destroy_mem(context, in);
    rknn_destroy_mem(context, out);
    rknn_destroy(context);
  }
}

// A network whose output's height and width the file leaves open runs only
// where it makes the output record's shape: another shape, even of as many
// values, is refused, never read as the record's.
TEST(NetworkMode, ADynamicOutputRunsOnlyAtTheRecordedShape) {
  using namespace onnxbytes;
  const Bytes open_output =
      model(message(1, node("Conv", {"x", "w"}, "y", {ints_attribute("kernel_shape", {1, 1})})) +
            message(5, tensor("w", {1, 3, 1, 1}, floats_raw({1, 0, 0}))) +
            message(11, value("x", {1, 3, 4, 4})) + message(12, value("y", {1, 1, -1, -1})));
  constexpr uint8_t kUntouched = 0x55;
  const struct {
    uint32_t out_w, out_h;
    int32_t result;
  } cases[] = {{4, 4, 0}, {8, 2, -1}, {2, 8, -1}, {8, 8, -1}, {1, 1, -1}};
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.out_w) + "x" + std::to_string(c.out_h);
    ModelDescription d = rknn_standin::valid_model(4, 4, 0, c.out_w, c.out_h);
    d.run.mode = rknn_standin::RunMode::kNetwork;
    d.network.scale[0] = 1.0f / 255.0f;
    d.output.scale = 1.0f / 255.0f;
    d.payload = to_vector(open_output);
    std::vector<uint8_t> image = rknn_standin::build_model_image(d);
    rknn_context context = 0;
    ASSERT_EQ(0, rknn_init(&context, image.data(), static_cast<uint32_t>(image.size()), 0, nullptr))
        << what << ": " << rknn_standin::init_refusal();
    rknn_tensor_attr in_attr = rknn_standin::to_attr(d.input);
    rknn_tensor_attr out_attr = rknn_standin::to_attr(d.output);
    rknn_tensor_mem* in = rknn_create_mem(context, in_attr.size_with_stride);
    rknn_tensor_mem* out = rknn_create_mem(context, out_attr.size_with_stride);
    ASSERT_EQ(0, rknn_set_io_mem(context, in, &in_attr)) << what;
    ASSERT_EQ(0, rknn_set_io_mem(context, out, &out_attr)) << what;
    std::memset(in->virt_addr, 51, in->size);
    std::memset(out->virt_addr, kUntouched, out->size);
    EXPECT_EQ(c.result, rknn_run(context, nullptr)) << what;
    const uint8_t* written = static_cast<const uint8_t*>(out->virt_addr);
    // Probability 51 / 255: level 51 - 128.
    const uint8_t expected = c.result == 0 ? static_cast<uint8_t>(-77) : kUntouched;
    EXPECT_EQ(std::vector<uint8_t>(out->size, expected),
              std::vector<uint8_t>(written, written + out->size))
        << what;
    rknn_destroy_mem(context, in);
    rknn_destroy_mem(context, out);
    rknn_destroy(context);
  }
}

// The camera-size mask and confidence of one model on the sample frame.
struct SampleResult {
  std::vector<uint8_t> mask, confidence;
  uint8_t selection[14] = {};
};

constexpr uint32_t kSampleWidth = 1280, kSampleHeight = 720, kSampleStride = 1344;

SampleResult run_on_sample(const std::string& model_name, const nailscope::GroupTable& table) {
  const std::string folder = NAIL_SAMPLE_FOLDER;
  const std::vector<uint8_t> model = file_bytes(folder + "/" + model_name);
  const std::vector<uint8_t> nv12 = file_bytes(folder + "/frame.nv12");
  SampleResult r;
  r.mask.resize(size_t{kSampleWidth} * kSampleHeight);
  r.confidence.resize(r.mask.size());
  NailSession* session = nullptr;
  EXPECT_EQ(0, nail_session_open(&session, model.data(), static_cast<uint32_t>(model.size()), 320,
                                 320, 160, 160));
  EXPECT_EQ(0, nail_session_frame(session, nv12.data(), static_cast<uint32_t>(nv12.size()),
                                  kSampleWidth, kSampleHeight, kSampleStride, r.mask.data(),
                                  r.confidence.data(), static_cast<uint32_t>(r.mask.size())));
  nail_session_close(&session);
  std::vector<uint8_t> verdicts(table.point_pixels.size());
  EXPECT_EQ(0, nail_select_109(r.mask.data(), r.confidence.data(), kSampleWidth, kSampleHeight,
                               table.point_pixels.data(),
                               static_cast<uint32_t>(table.point_pixels.size()),
                               table.group_offsets.data(), table.group_members.data(),
                               static_cast<uint32_t>(table.group_members.size()), 4, 128,
                               verdicts.data(), r.selection));
  return r;
}

uint32_t bit_count(const uint8_t* bytes) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < 14; ++i)
    for (uint32_t b = 0; b < 8; ++b) count += (bytes[i] >> b) & 1u;
  return count;
}

// Measured: camera-mask IoU 0.99 and the same 45 groups selected (margin 4,
// threshold 128); the floor below leaves room for OpenCV's own rounding.
TEST(NetworkMode, SampleNetAgreesWithTheDemoModelOnTheSample) {
  const nailscope::GroupTable table = nailscope::read_group_table(
      std::string(NAIL_SAMPLE_FOLDER) + "/groups.txt", kSampleWidth, kSampleHeight);
  const SampleResult demo = run_on_sample("demo-model.bin", table);
  const SampleResult net = run_on_sample("sample-net.img", table);
  uint64_t both = 0, either = 0;
  for (size_t i = 0; i < demo.mask.size(); ++i) {
    both += demo.mask[i] & net.mask[i];
    either += demo.mask[i] | net.mask[i];
  }
  ASSERT_GT(both, 0u);
  const double iou = static_cast<double>(both) / static_cast<double>(either);
  std::printf("camera-mask IoU %.4f (%llu of %llu pixels); groups selected: demo %u, network %u\n",
              iou, static_cast<unsigned long long>(both), static_cast<unsigned long long>(either),
              bit_count(demo.selection), bit_count(net.selection));
  RecordProperty("mask_iou", std::to_string(iou));
  EXPECT_GE(iou, 0.97);
  EXPECT_EQ(0, std::memcmp(demo.selection, net.selection, 14));
  EXPECT_EQ(45u, bit_count(net.selection));
}
#endif

}  // namespace
