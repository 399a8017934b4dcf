// The tensor contract that nail_session_open holds a model to, checked here
// through the NPU runtime directly (as any host may call it), so that a
// refused model can be explained row by row with the values the runtime
// reports. The rows and their order are those of nail_session_open, so the
// first failing row is the one that made it refuse.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "rknn_api.h"

namespace nailscope {

struct ModelSizes {
  uint32_t input_width = 0, input_height = 0, output_width = 0, output_height = 0;
};

struct ContractRow {
  std::string field;  // "input dims[1]"
  bool ok = false;
  std::string found;  // the reported value
  std::string rule;   // what the row requires, with the numbers filled in
};

struct ModelReport {
  std::vector<std::string> calls;  // each runtime call and its result, in order
  std::string refused;             // the runtime call that failed before the rows; empty if none
  bool have_attributes = false;
  rknn_input_output_num counts = {};
  rknn_tensor_attr input = {};
  rknn_tensor_attr output = {};
  ModelSizes sizes;
  std::vector<ContractRow> rows;  // all of them, also after the first failure
};

// Loads the model into its own runtime context, queries it and checks every
// row; releases the context again. With input_from_model (output_from_model)
// the input (output) size is taken from the reported dims (NHWC: dims[1]
// height, dims[2] width) instead of `sizes`.
ModelReport check_model(const std::vector<uint8_t>& model, const ModelSizes& sizes,
                        bool input_from_model, bool output_from_model);

// The first reason nail_session_open refuses, or empty when every row holds.
std::string first_failure(const ModelReport& report);

// One attribute record, every field, as "name value" pairs.
std::string attribute_text(const rknn_tensor_attr& attr);

void print_report(const ModelReport& report, std::FILE* out);

// "PNG picture" or "JPEG picture" when the bytes start like one, else empty:
// the usual wrong file given as a model, or as a raw frame.
std::string picture_kind(const std::vector<uint8_t>& bytes);

// What to add to a refusal when the file is something else than a model
// image ("; this file is ..."): a picture, or an ONNX network (builds with
// the stand-in), with the nailscope-model command that wraps it. Else empty.
// For a network image of our stand-in runtime, the lines that say what its
// conversion bakes in around the network (input treatment, channel order,
// output channel and activation, weight storage, repairs); "" for any other
// model, and in builds without the stand-in.
std::string network_lines(const std::vector<uint8_t>& bytes);

std::string not_a_model_hint(const std::vector<uint8_t>& bytes, const std::string& path);

}  // namespace nailscope
