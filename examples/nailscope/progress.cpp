/*
 * Draws one status line on stderr from the counts given to update(), with the rate and the time
 * left worked out from clock_, and wipes it in clear().
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace nailscope {
namespace {

constexpr double kRedrawMs = 200;

}  // namespace

Progress::Progress(bool enabled, uint32_t total)
    : enabled_(enabled && isatty(STDERR_FILENO) == 1), total_(total) {}

void Progress::clear() {
  if (!shown_) return;
  // Carriage return, then erase to the end of the line.
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

void Progress::update(uint32_t done, uint32_t total) {
  total_ = total;
  if (!enabled_) return;
  const double now = clock_.milliseconds();
  // The update that reaches the total is drawn however soon it comes.
  if (now - drawn_ms_ < kRedrawMs && done < total_) return;
  drawn_ms_ = now;
  const double rate = now > 0 ? done * 1000.0 / now : 0;
  char left[32] = "?";
  if (rate > 0) {
    // With 30 of 120 done after 10000 ms the rate is 3 per second, so 90 / 3 gives 30 seconds,
    // shown as 0:30.
    const uint64_t seconds = static_cast<uint64_t>((total_ - done) / rate + 0.5);
    std::snprintf(left, sizeof left, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  }
  std::fprintf(stderr, "\r\x1b[Knailscope: %u/%u frames, %.1f frames/s, %s left", done, total_,
               rate, left);
  std::fflush(stderr);
  shown_ = true;
}

}  // namespace nailscope
