// Wall-clock times of the per-frame stages, and their median and worst over
// a run.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace nailscope {

enum class Stage : uint32_t { kLoad, kFrame, kCheck, kSelect, kCount };
constexpr uint32_t kStageCount = static_cast<uint32_t>(Stage::kCount);

// "load": read the file (and convert a PNG to NV12); "frame":
// nail_session_frame; "check": nail_mask_valid; "select": nail_select_109.
const char* stage_name(Stage stage);

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double milliseconds() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

using FrameTimes = std::array<double, kStageCount>;

class StageTimes {
 public:
  void add(const FrameTimes& frame);
  uint32_t frames() const { return static_cast<uint32_t>(samples_[0].size()); }
  double median(Stage stage) const;
  double worst(Stage stage) const;

 private:
  std::array<std::vector<double>, kStageCount> samples_;
};

// "load 1.234 ms, frame 9.876 ms, ..."
std::string format_frame_times(const FrameTimes& times);

}  // namespace nailscope
