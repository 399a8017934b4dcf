// The command-line conventions the tools share with nailscope (the host
// kit's command_line.h): --name VALUE or --name=VALUE, each option at most
// once, --help and --version, exit 2 with the usage for anything else.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "command_line.h"

namespace tools {

struct Args {
  std::map<std::string, std::string> values;  // option -> value ("" for a flag)
  bool has(const char* name) const { return values.count(name) != 0; }
  const std::string& get(const char* name) const { return values.at(name); }
};

[[noreturn]] inline void usage_error(const char* program, const char* usage,
                                     const std::string& problem) {
  std::fprintf(stderr, "%s: %s\n%s", program, problem.c_str(), usage);
  std::exit(2);
}

[[noreturn]] inline void usage_error(const char* program, const nailscope::CommandLine& line,
                                     const std::string& problem) {
  usage_error(program, nailscope::usage_text(line).c_str(), problem);
}

// argv by the tool's table, whose --help and --version rows stop the parse:
// they print the usage or the version and exit 0.
inline nailscope::ParsedArgs parse_args(int argc, char** argv, const char* program,
                                        const nailscope::CommandLine& line) {
  nailscope::ParsedArgs args;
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

// flags: the options without a value, space-separated with spaces around
// ("  --sample  "); known: every option, likewise.
inline Args parse_args(int argc, char** argv, const char* program, const char* usage,
                       const std::string& flags, const std::string& known) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage, stdout);
      std::exit(0);
    }
    if (arg == "--version") {
      std::printf("%s %s\n", program, NAIL_PROJECT_VERSION);
      std::exit(0);
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (name.compare(0, 2, "--") != 0)
      usage_error(program, usage, "unexpected argument '" + arg + "'");
    if (known.find(" " + name + " ") == std::string::npos)
      usage_error(program, usage, "unknown option " + name);
    if (args.has(name.c_str())) usage_error(program, usage, name + " given twice");
    const bool flag = flags.find(" " + name + " ") != std::string::npos;
    std::string value;
    if (flag) {
      if (equals != std::string::npos) usage_error(program, usage, name + " takes no value");
    } else if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else {
      if (i + 1 >= argc) usage_error(program, usage, name + " needs a value");
      value = argv[++i];
    }
    args.values[name] = value;
  }
  return args;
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
