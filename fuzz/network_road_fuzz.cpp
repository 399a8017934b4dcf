// A network's whole road through the stand-in runtime, as a hostile file
// takes it: our ONNX reader and checks, the network image around it,
// rknn_init (which hands what passes to OpenCV's importer, in builds with
// its DNN module) and, for a network that loads with a small input, one
// rknn_run. Nothing may crash or read outside what it was given (ASan sees
// inside OpenCV too); a refusal must say why, and rknn_init must refuse
// exactly what our checks refuse, with their words.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model_image.h"
#include "network_load.h"
#include "onnx_file.h"
#include "oracle_check.h"
#include "rknn_api.h"
#include "rknn_standin_trace.h"

namespace {

constexpr size_t kBudget = 1u << 16;
// Runs only for inputs of at most this many pixels: the fuzzer's time goes
// to the importer, not to forward passes over large frames.
constexpr uint64_t kMaxRunPixels = 64 * 64;

// How far the inputs got, printed when the process ends, so that a run
// shows how many reached OpenCV and not only how many there were.
struct Reach {
  uint64_t inputs = 0, of_the_form = 0, refused_by_checks = 0, imported = 0, loaded = 0, runs = 0;
};
Reach& reach() {
  static Reach counts;
  return counts;
}
void print_reach() {
  const Reach& r = reach();
  std::fprintf(stderr,
               "network_road: %llu inputs, %llu of the one form, %llu refused by our checks, %llu "
               "given to rknn_init's import, %llu loaded, %llu run\n",
               static_cast<unsigned long long>(r.inputs),
               static_cast<unsigned long long>(r.of_the_form),
               static_cast<unsigned long long>(r.refused_by_checks),
               static_cast<unsigned long long>(r.imported),
               static_cast<unsigned long long>(r.loaded), static_cast<unsigned long long>(r.runs));
}

void check(bool condition, const char* what) {
  if (!condition) nailfuzz::mismatch(what, "network road");
}

void run_once(rknn_context context, const rknn_standin::ModelDescription& desc) {
  rknn_tensor_attr input = rknn_standin::to_attr(desc.input);
  rknn_tensor_attr output = rknn_standin::to_attr(desc.output);
  rknn_tensor_mem* in = rknn_create_mem(context, input.size_with_stride);
  rknn_tensor_mem* out = rknn_create_mem(context, output.size_with_stride);
  check(in != nullptr && out != nullptr, "memories for a loaded network");
  check(rknn_set_io_mem(context, in, &input) == 0 && rknn_set_io_mem(context, out, &output) == 0,
        "binding a loaded network's memories");
  uint8_t* pixels = static_cast<uint8_t*>(in->virt_addr);
  for (uint32_t i = 0; i < in->size; ++i) pixels[i] = static_cast<uint8_t>(i * 37u);
  const int ran = rknn_run(context, nullptr);
  check(ran == 0 || ran == -1, "a run succeeds or is refused");
  rknn_destroy_mem(context, in);
  rknn_destroy_mem(context, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (reach().inputs++ == 0) std::atexit(print_reach);
  if (size > kBudget) return 0;
  rknn_standin::OnnxGraph graph;
  rknn_standin::NetworkShape shape;
  std::string error;
  if (!rknn_standin::read_onnx_graph(data, size, &graph, &error) ||
      !rknn_standin::network_shape(graph, &shape, &error))
    return 0;
  ++reach().of_the_form;
  std::string checks;
  const bool passes = rknn_standin::network_checks_pass(data, size, &checks);
  check(passes || !checks.empty(), "a refusal of our checks says why");

  rknn_standin::ModelDescription desc = rknn_standin::valid_model(
      shape.input_width, shape.input_height, 0, shape.output_width, shape.output_height);
  desc.output.scale = 1.0f / 255.0f;
  desc.run.mode = rknn_standin::RunMode::kNetwork;
  desc.network.input_layout = shape.input_layout;
  // A network of several output channels is judged on its first, as the
  // wrap tool takes it with --output-channel 0.
  desc.network.output_layout = shape.output_layout;
  desc.network.output_channels = shape.output_channels;
  desc.payload.assign(data, data + size);
  std::vector<uint8_t> image = rknn_standin::build_model_image(desc);
  rknn_context context = 0;
  const int init =
      rknn_init(&context, image.data(), static_cast<uint32_t>(image.size()), 0, nullptr);
  const std::string cause = rknn_standin::init_refusal();
  if (!passes) {
    ++reach().refused_by_checks;
    check(init == -1 && context == 0, "rknn_init refuses what our checks refuse");
    check(cause == checks, "with our checks' words");
    return 0;
  }
  ++reach().imported;
  if (init != 0) {
    check(context == 0 && (init == -1 || init == -7), "a refused network makes no context");
    check(!cause.empty(), "a refused network's cause is kept");
    return 0;
  }
  check(cause.empty(), "no cause after a successful rknn_init");
  ++reach().loaded;
  if (uint64_t{shape.input_width} * shape.input_height <= kMaxRunPixels) {
    ++reach().runs;
    run_once(context, desc);
  }
  rknn_destroy(context);
  check(rknn_standin_live_contexts() == 0 && rknn_standin_live_memories() == 0,
        "nothing left alive");
  rknn_standin_trace_reset();  // the trace would grow with every input
  return 0;
}
