#include "interrupt.h"

#include <signal.h>

#include <string>

#include "failure.h"

namespace nailscope {
namespace {

// The one place a signal handler may write to: a lock-free flag. This is
// the host program's own state; the libraries keep none.
volatile sig_atomic_t g_signal = 0;

void note_signal(int signal_number) { g_signal = signal_number; }

}  // namespace

void catch_interrupts() {
  struct sigaction action = {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void stop_if_interrupted() {
  const int signal_number = g_signal;
  if (signal_number == 0) return;
  throw Failure{std::string("interrupted by ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM") +
                    "; the pictures of this run were removed",
                128 + signal_number};
}

}  // namespace nailscope
