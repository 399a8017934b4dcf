// nailscope-model --onnx: an ONNX network wrapped into a model image for the
// stand-in runtime's network mode (rknn_standin/FORMAT.md, run mode 6).
#pragma once

#include <string>

#include "tool_options.h"

namespace tools {

// Reads the network, checks its form, writes the image to --out and prints
// the sizes nailscope needs. Returns the exit code; a bad command line or a
// refused network ends the program with exit 2 and the cause.
int write_network_image(const Args& args, const char* program, const CommandLine& usage);

// The text for a message line: control characters and bytes that are not
// UTF-8 shown as \xNN, so a name from a network cannot rewrite the
// terminal's line.
std::string shown(const std::string& text);

}  // namespace tools
