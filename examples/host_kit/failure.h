// The program's one error path: every check that fails throws a Failure with
// the message for the user; main prints it once and exits non-zero.
#pragma once

#include <string>
#include <utility>

namespace nailscope {

// Exit codes: 1 for a bad input or a failed run, 2 for a bad command line,
// 128 + the signal number for a run stopped by a signal (interrupt.h).
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct Failure {
  std::string message;
  int exit_code = kExitFailure;
};

[[noreturn]] inline void fail(std::string message) {
  throw Failure{std::move(message), kExitFailure};
}
[[noreturn]] inline void fail_usage(std::string message) {
  throw Failure{std::move(message), kExitUsage};
}

// "path: problem", the form of every message about a file.
[[noreturn]] inline void fail_file(const std::string& path, const std::string& problem) {
  fail(path + ": " + problem);
}

}  // namespace nailscope
