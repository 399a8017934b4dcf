// nailscope-model --onnx: an ONNX network wrapped into a model image for the
// stand-in runtime's network mode (rknn_standin/FORMAT.md, run mode 6).
#pragma once

#include "tool_options.h"

namespace tools {

// The options of the --onnx form, all but --out.
constexpr char kNetworkOptions[] = " --onnx --output-scale --output-zp --channels --mean --scale ";

// Reads the network, checks its form, writes the image to --out and prints
// the sizes nailscope needs. Returns the exit code; a bad command line or a
// network of another form ends the program through usage_error or with 1.
int write_network_image(const Args& args, const char* program, const char* usage);

}  // namespace tools
