#include "interrupt.h"

#include <signal.h>

#include <atomic>
#include <string>

#include "failure.h"

namespace nailscope {
namespace {

// The one place a signal handler may write to: a lock-free atomic flag
// (async-signal-safe, and read by the worker threads of --jobs without a
// race). This is the host program's own state; the libraries keep none.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler needs a lock-free flag");

void note_signal(int signal_number) { g_signal.store(signal_number, std::memory_order_relaxed); }

struct Caught {
  int number;
  const char* name;
};
constexpr Caught kCaught[] = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGPIPE, "SIGPIPE"}};

}  // namespace

void catch_interrupts() {
  struct sigaction action = {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  // With SIGPIPE noted rather than fatal, a write to a closed pipe fails
  // (EPIPE) and the run stops at its next step.
  for (const Caught& caught : kCaught) sigaction(caught.number, &action, nullptr);
}

void stop_if_interrupted() {
  const int signal_number = g_signal.load(std::memory_order_relaxed);
  if (signal_number == 0) return;
  const char* name = "a signal";
  for (const Caught& caught : kCaught)
    if (caught.number == signal_number) name = caught.name;
  throw Failure{std::string("interrupted by ") + name + "; the pictures of this run were removed",
                128 + signal_number};
}

}  // namespace nailscope
