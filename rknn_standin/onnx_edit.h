// Exactly equivalent rewrites of an ONNX file, done on its protobuf wire
// format (every field we do not touch is copied byte for byte):
// - the forms OpenCV 4.6's importer cannot read but exporters write, turned
//   into forms it reads (nailscope-model --onnx);
// - the storage of the weights: float, float16 or per-output-channel
//   symmetric int8, and back to float when the stand-in loads a network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model_image.h"

namespace rknn_standin {

struct Repairs {
  uint32_t identity_folded = 0;  // Identity nodes on initializers removed, their users renamed
  uint32_t clip_bounds = 0;      // Clip nodes whose constant min/max inputs (initializers or
                                 // Constant nodes) became attributes
  std::vector<std::string> clip_nodes;  // their names
};

// Rewrites `onnx` in place. False, with `error` naming the node and what
// it found, when a form that needs a repair cannot be repaired (a Clip
// bound that is not a constant) or the file is broken.
bool repair_network(std::vector<uint8_t>* onnx, Repairs* repairs, std::string* error);

// Writes `dims` (the file's order, all fixed) into the graph input
// `input`'s shape in place of its dimensions, dynamic ones among them:
// OpenCV 4.6's importer cannot read a Shape of a dynamic size, and the
// image runs at these sizes only. False, with `error`, for a broken file or
// an input without a shape of that rank.
bool pin_input_dims(std::vector<uint8_t>* onnx, const std::string& input,
                    const std::vector<int64_t>& dims, std::string* error);

// Stores the weights of Conv, ConvTranspose, Gemm and MatMul (their second
// input, a float initializer; biases and other tensors stay float) as
// `storage`: float16 (to nearest, ties to even), or symmetric int8 with one
// scale per output channel (Conv's first axis, ConvTranspose's second; one
// scale for Gemm and MatMul): scale = max |w| / 127, q = round(w / scale).
// The tensor keeps its name and dims; its type and data change, and a mark
// of ours (field 1000) holds int8's axis and scales. False with `error` for
// a broken file or a weight that the storage cannot hold.
bool store_weights(std::vector<uint8_t>* onnx, WeightStorage storage, std::string* error);

// The inverse for the stand-in: every initializer that store_weights
// changed is float again (float16 exactly; int8 as q * scale). False for a
// file that store_weights did not write so.
bool expand_weights(std::vector<uint8_t>* onnx);

}  // namespace rknn_standin
