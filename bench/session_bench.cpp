// Cases for the session: one whole frame on the stand-in runtime (camera
// 1920x1080, model input 320x320 with rows padded to 336 pixels, output
// 160x160, a run that only writes its output), its reference built from the
// plain transforms around the same runtime, the sum of its stages' floors,
// the runtime's run alone, and open with close.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "model_image.h"
#include "reference_pixels.h"
#include "rknn_api.h"
#include "segrun.h"

namespace nailbench {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCameraWidth = 1920, kCameraHeight = 1080;
constexpr uint32_t kInputWidth = 320, kInputHeight = 320, kInputStride = 336;
constexpr uint32_t kOutputWidth = 160, kOutputHeight = 160;

Bytes frame_model() {
  rknn_standin::ModelDescription desc = rknn_standin::valid_model(
      kInputWidth, kInputHeight, kInputStride, kOutputWidth, kOutputHeight);
  desc.run.mode = rknn_standin::RunMode::kConstant;  // writes its output, nothing more
  desc.run.constant = 64;                            // probability (64 + 128) / 256 = 0.75
  return rknn_standin::build_model_image(desc);
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bench: %s\n", what);
  std::exit(1);
}

// The reference's own context on the stand-in, bound as the session binds.
struct Runtime {
  Bytes model;
  rknn_context context = 0;
  rknn_tensor_attr input{}, output{};
  rknn_tensor_mem* input_mem = nullptr;
  rknn_tensor_mem* output_mem = nullptr;
};

std::shared_ptr<Runtime> open_runtime() {
  auto r = std::make_shared<Runtime>();
  r->model = frame_model();
  if (rknn_init(&r->context, r->model.data(), static_cast<uint32_t>(r->model.size()), 0, nullptr) !=
      0)
    fail("stand-in refused the model");
  r->input.index = 0;
  r->output.index = 0;
  if (rknn_query(r->context, RKNN_QUERY_NATIVE_INPUT_ATTR, &r->input, sizeof r->input) != 0 ||
      rknn_query(r->context, RKNN_QUERY_NATIVE_NHWC_OUTPUT_ATTR, &r->output, sizeof r->output) != 0)
    fail("stand-in query failed");
  r->input.type = RKNN_TENSOR_UINT8;
  r->input.pass_through = 0;
  r->input_mem = rknn_create_mem(r->context, r->input.size_with_stride);
  r->output_mem = rknn_create_mem(r->context, r->output.size_with_stride);
  if (r->input_mem == nullptr || r->output_mem == nullptr ||
      rknn_set_io_mem(r->context, r->input_mem, &r->input) != 0 ||
      rknn_set_io_mem(r->context, r->output_mem, &r->output) != 0)
    fail("stand-in memory setup failed");
  return r;
}

struct Frame {
  Bytes nv12;
  Bytes camera_mask, camera_confidence;
};

std::shared_ptr<Frame> make_frame() {
  auto f = std::make_shared<Frame>();
  f->nv12.resize(size_t{kCameraWidth} * kCameraHeight * 3 / 2);
  std::mt19937 rng(2);
  for (uint8_t& b : f->nv12) b = static_cast<uint8_t>(rng());
  f->camera_mask.resize(size_t{kCameraWidth} * kCameraHeight);
  f->camera_confidence.resize(size_t{kCameraWidth} * kCameraHeight);
  return f;
}

// The frame's steps with the plain transforms, on the reference's context.
struct ReferenceFrame {
  std::shared_ptr<Runtime> runtime = open_runtime();
  Bytes rgb = Bytes(size_t{kInputWidth} * kInputHeight * 3);
  Bytes mask = Bytes(size_t{kOutputWidth} * kOutputHeight);
  Bytes confidence = Bytes(size_t{kOutputWidth} * kOutputHeight);

  void run(Frame& f) {
    const uint32_t pixels = kCameraWidth * kCameraHeight;
    std::memset(f.camera_mask.data(), 0, pixels);
    std::memset(f.camera_confidence.data(), 0, pixels);
    const uint32_t rgb_size = static_cast<uint32_t>(rgb.size());
    if (nailref::nv12_rgb(f.nv12.data(), static_cast<uint32_t>(f.nv12.size()), kCameraWidth,
                          kCameraHeight, kCameraWidth, rgb.data(), rgb_size, kInputWidth,
                          kInputHeight) != 0)
      fail("reference conversion failed");
    uint8_t* input = static_cast<uint8_t*>(runtime->input_mem->virt_addr);
    std::memset(input, 0, runtime->input_mem->size);
    for (uint32_t r = 0; r < kInputHeight; ++r)
      std::memcpy(input + size_t{r} * kInputStride * 3, rgb.data() + size_t{r} * kInputWidth * 3,
                  size_t{kInputWidth} * 3);
    if (rknn_run(runtime->context, nullptr) != 0) fail("stand-in run failed");
    const uint32_t count = kOutputWidth * kOutputHeight;
    if (nailref::probability_mask(static_cast<const int8_t*>(runtime->output_mem->virt_addr), count,
                                  runtime->output.zp, runtime->output.scale, mask.data(),
                                  confidence.data(), count) != 0 ||
        nailref::mask_to_camera(mask.data(), confidence.data(), count, kOutputWidth, kOutputHeight,
                                f.camera_mask.data(), f.camera_confidence.data(), pixels,
                                kCameraWidth, kCameraHeight) != 0)
      fail("reference mask failed");
  }
};

void add_frame() {
  const std::string title = "nail_session_frame 1920x1080, 320x320, 160x160";
  const Bytes model = frame_model();
  NailSession* session = nullptr;  // lives until the process ends
  if (nail_session_open(&session, model.data(), static_cast<uint32_t>(model.size()), kInputWidth,
                        kInputHeight, kOutputWidth, kOutputHeight) != 0)
    fail("session did not open");
  auto ours = make_frame();
  auto theirs = make_frame();
  auto reference = std::make_shared<ReferenceFrame>();
  const uint32_t pixels = kCameraWidth * kCameraHeight;
  const auto run_ours = [=] {
    if (nail_session_frame(session, ours->nv12.data(), static_cast<uint32_t>(ours->nv12.size()),
                           kCameraWidth, kCameraHeight, kCameraWidth, ours->camera_mask.data(),
                           ours->camera_confidence.data(), pixels) != 0)
      fail("frame failed");
  };
  run_ours();
  reference->run(*theirs);
  expect_same(title, ours->camera_mask.data(), theirs->camera_mask.data(), pixels);
  expect_same(title, ours->camera_confidence.data(), theirs->camera_confidence.data(), pixels);

  add(title, Role::kOurs, "", run_ours);
  add(title, Role::kReference, "", [=] { reference->run(*theirs); });
  // Each stage's floor, one after the other: zeroing the camera buffers, the
  // RGB image, the input memory's fill and row copy, the run's output, the
  // model-size mask and confidence, and the camera-size mask and confidence.
  auto scratch = std::make_shared<Bytes>(size_t{kInputStride} * kInputHeight * 3);
  add(title, Role::kFloor, "sum of the stages' floors", [=] {
    const size_t camera = pixels, model_in = size_t{kInputWidth} * kInputHeight * 3;
    const size_t model_out = size_t{kOutputWidth} * kOutputHeight;
    write_floor(ours->camera_mask.data(), camera);
    write_floor(ours->camera_confidence.data(), camera);
    write_floor(scratch->data(), model_in);
    write_floor(scratch->data(), scratch->size());
    write_floor(scratch->data(), model_in);
    write_floor(scratch->data(), model_out);
    write_floor(scratch->data(), 2 * model_out);
    write_floor(ours->camera_mask.data(), camera);
    write_floor(ours->camera_confidence.data(), camera);
  });

  // The stand-in's share of a frame: its run also snapshots the input
  // memory and records a trace for the tests.
  const std::string run_title = "  of which stand-in rknn_run";
  add(run_title, Role::kOurs, "", [=] {
    if (rknn_run(reference->runtime->context, nullptr) != 0) fail("stand-in run failed");
  });
  add(run_title, Role::kFloor, "",
      [=] { write_floor(scratch->data(), size_t{kOutputWidth} * kOutputHeight); });
}

void add_open_close() {
  const std::string title = "nail_session_open + nail_session_close";
  auto model = std::make_shared<Bytes>(frame_model());
  add(title, Role::kOurs, "", [=] {
    NailSession* session = nullptr;
    if (nail_session_open(&session, model->data(), static_cast<uint32_t>(model->size()),
                          kInputWidth, kInputHeight, kOutputWidth, kOutputHeight) != 0)
      fail("session did not open");
    nail_session_close(&session);
  });
}

}  // namespace

void register_session() {
  add_frame();
  add_open_close();
}

}  // namespace nailbench
