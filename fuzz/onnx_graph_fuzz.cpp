// The ONNX reader of the stand-in and nailscope-model (rknn_standin/onnx_file.h)
// on any bytes: it must never read outside them, and what it accepts must
// keep its own promises: a supported shape has sides 1..1024 and a known
// layout, and a network image made around it reads back as written.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "model_image.h"
#include "onnx_edit.h"
#include "onnx_file.h"
#include "oracle_check.h"

namespace {

constexpr size_t kBudget = 1u << 16;

void check(bool condition, const char* what) {
  if (!condition) nailfuzz::mismatch(what, "read_onnx_graph");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The copy ends flush against an inaccessible page: one byte read too far faults.
  static nailtest::GuardedBuffer slot(nailtest::GuardedBuffer::Room{kBudget});
  if (size > kBudget) return 0;
  uint8_t* bytes = slot.place(size);
  if (size != 0) std::memcpy(bytes, data, size);
  slot.seal();
  rknn_standin::OnnxGraph graph;
  std::string error;
  const bool read = rknn_standin::read_onnx_graph(bytes, size, &graph, &error);
  slot.unseal();
  if (!read) {
    check(!error.empty(), "a refusal says why");
    return 0;
  }
  rknn_standin::NetworkShape shape;
  if (!rknn_standin::network_shape(graph, &shape, &error)) {
    check(!error.empty(), "a refused shape is named");
    return 0;
  }
  for (uint32_t side :
       {shape.input_width, shape.input_height, shape.output_width, shape.output_height})
    check(side >= 1 && side <= 1024, "sides 1..1024");
  rknn_standin::ModelDescription desc = rknn_standin::valid_model(
      shape.input_width, shape.input_height, 0, shape.output_width, shape.output_height);
  desc.run.mode = rknn_standin::RunMode::kNetwork;
  desc.network.input_layout = shape.input_layout;
  desc.network.output_layout = shape.output_layout;
  desc.network.output_channels = shape.output_channels;
  desc.payload.assign(data, data + size);
  const std::vector<uint8_t> image = rknn_standin::build_model_image(desc);
  rknn_standin::ModelDescription back;
  check(rknn_standin::read_model_image(image.data(), image.size(), &back), "the image reads back");
  check(back.payload == desc.payload && back.network.input_layout == shape.input_layout,
        "as written");

  // nailscope-model's rewrites keep a readable network of the same shape,
  // and the stand-in's expansion takes back what the storage wrote.
  std::vector<uint8_t> network(data, data + size);
  rknn_standin::Repairs repairs;
  if (!rknn_standin::repair_network(&network, &repairs, &error)) return 0;
  for (const rknn_standin::WeightStorage storage :
       {rknn_standin::WeightStorage::kFloat16, rknn_standin::WeightStorage::kInt8}) {
    std::vector<uint8_t> stored = network;
    if (!rknn_standin::store_weights(&stored, storage, &error)) continue;
    rknn_standin::OnnxGraph again;
    rknn_standin::NetworkShape same;
    check(rknn_standin::read_onnx_graph(stored.data(), stored.size(), &again, &error) &&
              rknn_standin::network_shape(again, &same, &error) &&
              same.output_channels == shape.output_channels &&
              same.input_width == shape.input_width && same.output_width == shape.output_width,
          "stored weights keep the network's shape");
    check(rknn_standin::expand_weights(&stored), "stored weights expand");
  }
  return 0;
}
