// Wall-clock times of the per-frame stages, and their median and worst over
// a run.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace nailscope {

// The first four are timed on every frame; the five after them only with
// --stages, which runs the frame's work again stage by stage.
enum class Stage : uint32_t {
  kLoad,
  kFrame,
  kCheck,
  kSelect,
  kConvert,
  kCopy,
  kNpu,
  kDequant,
  kMap,
  kCount
};
constexpr uint32_t kStageCount = static_cast<uint32_t>(Stage::kCount);
constexpr uint32_t kFrameStageCount = 4;

// "load": read the file (and convert a photo to NV12); "frame":
// nail_session_frame; "check": nail_mask_valid; "select": nail_select_109;
// "convert": nail_nv12_rgb; "copy": the rows into the input tensor memory;
// "npu": rknn_run; "dequant": nail_probability_mask; "map": nail_mask_to_camera.
const char* stage_name(Stage stage);

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double milliseconds() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
        .count();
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

// "load 1.234 ms, frame 9.876 ms, ..." over the first `count` stages.
std::string format_frame_times(const FrameTimes& times, uint32_t count);

}  // namespace nailscope
