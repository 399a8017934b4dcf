// The command-line conventions the tools share with nailscope (the host
// kit's command_line.h): --name VALUE or --name=VALUE, each option at most
// once, --help and --version, exit 2 with the usage for anything else; and
// the option values both forms of nailscope-model take.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command_line.h"
#include "numbers.h"
#include "segrun.h"

namespace tools {

using Args = nailscope::ParsedArgs;
using nailscope::CommandLine;

[[noreturn]] inline void usage_error(const char* program, const CommandLine& line,
                                     const std::string& problem) {
  std::fprintf(stderr, "%s: %s\n%s", program, problem.c_str(), nailscope::usage_text(line).c_str());
  std::exit(2);
}

// argv by the tool's table, whose --help and --version rows stop the parse:
// they print the usage or the version and exit 0.
inline Args parse_args(int argc, char** argv, const char* program, const CommandLine& line) {
  Args args;
  std::string problem;
  if (!nailscope::parse_command_line(line, argc, argv, &args, &problem))
    usage_error(program, line, problem);
  if (args.stopped_at == "--help") {
    std::fputs(nailscope::usage_text(line).c_str(), stdout);
    std::exit(0);
  }
  if (args.stopped_at == "--version") {
    std::printf("%s %s\n", program, NAIL_PROJECT_VERSION);
    std::exit(0);
  }
  return args;
}

// A model size option (--input-size, --output-size): WIDTHxHEIGHT, each
// side what nail_session_open accepts.
inline void model_size_option(const Args& args, const char* name, uint32_t* width, uint32_t* height,
                              const char* program, const CommandLine& line) {
  if (!nailscope::parse_size(args.get(name), NAIL_MODEL_MAX_SIDE, width, height))
    usage_error(program, line,
                std::string(name) + " " + args.get(name) +
                    ": expected WIDTHxHEIGHT, each 1 to " NAIL_TEXT(NAIL_MODEL_MAX_SIDE));
}

// --stride N, the input rows' length in pixels: from the input width to the
// contract's limit; 0 (rows not padded) when not given.
inline uint32_t input_stride_option(const Args& args, uint32_t input_width, const char* program,
                                    const CommandLine& line) {
  uint32_t stride = 0;
  if (args.has("--stride") &&
      (!nailscope::parse_u32(args.get("--stride"), NAIL_MODEL_MAX_INPUT_STRIDE, &stride) ||
       stride < input_width))
    usage_error(program, line,
                "--stride " + args.get("--stride") +
                    ": expected a row length from the input width " + std::to_string(input_width) +
                    " to " NAIL_TEXT(NAIL_MODEL_MAX_INPUT_STRIDE) " pixels");
  return stride;
}

// Writes text to path ("-" or empty: stdout); a failed write leaves no file.
inline bool write_output(const std::string& path, const void* data, size_t size,
                         std::string* error) {
  if (path.empty() || path == "-") {
    if (std::fwrite(data, 1, size, stdout) == size && std::fflush(stdout) == 0) return true;
    *error = std::string("standard output: cannot write: ") + std::strerror(errno);
    return false;
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = path + ": cannot create: " + std::strerror(errno);
    return false;
  }
  const bool ok = std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0 || !ok) {
    *error = path + ": cannot write: " + std::strerror(errno);
    std::remove(path.c_str());
    return false;
  }
  return true;
}

}  // namespace tools
