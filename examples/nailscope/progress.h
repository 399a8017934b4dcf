// The progress line of a folder run on a terminal: frames done of total,
// frames per second and the time left, redrawn in place on stderr at most a
// few times a second. Anything else printed during the run clears it first,
// so it never mixes with the records.
#pragma once

#include <cstdint>

#include "stage_times.h"

namespace nailscope {

class Progress {
 public:
  // Shown only when `enabled` and stderr is a terminal.
  Progress(bool enabled, uint32_t total);
  ~Progress() { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Removes the line, if one is shown, before other output.
  void clear();
  // `done` of the total are finished; the total may shrink as a repeated
  // run leaves out a frame that failed in its first pass.
  void update(uint32_t done, uint32_t total);

 private:
  bool shown_ = false, enabled_ = false;
  uint32_t total_ = 0;
  Stopwatch clock_;
  double drawn_ms_ = -1e9;
};

}  // namespace nailscope
