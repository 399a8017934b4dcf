/*
 * Gathers the stage times of each frame into one list per stage and reduces a list to its median
 * or maximum on request. The numeric value of a Stage indexes the lists and the per-frame array
 * alike.
 */
#include "stage_times.h"

#include <algorithm>
#include <cstdio>

namespace nailscope {

const char* stage_name(Stage stage) {
  switch (stage) {
    case Stage::kLoad: return "load";
    case Stage::kFrame: return "frame";
    case Stage::kCheck: return "check";
    case Stage::kSelect: return "select";
    case Stage::kConvert: return "convert";
    case Stage::kCopy: return "copy";
    case Stage::kNpu: return "npu";
    case Stage::kDequant: return "dequant";
    case Stage::kMap: return "map";
    case Stage::kCount: break;
  }
  return "?";
}

// Every list grows by one, even for a stage that was not timed, so all lists keep the same length
// and frames() may read just the first.
void StageTimes::add(const FrameTimes& frame) {
  for (uint32_t s = 0; s < kStageCount; ++s) samples_[s].push_back(frame[s]);
}

// The middle value; for an even count the mean of the two middle ones.
double StageTimes::median(Stage stage) const {
  // Sorted as a copy, so the samples stay in frame order.
  std::vector<double> sorted = samples_[static_cast<uint32_t>(stage)];
  if (sorted.empty()) return 0.0;
  std::sort(sorted.begin(), sorted.end());
  // Five samples give half 2, the middle one; four also give 2, so indices 1 and 2 are averaged.
  const size_t half = sorted.size() / 2;
  return sorted.size() % 2 != 0 ? sorted[half] : (sorted[half - 1] + sorted[half]) / 2.0;
}

double StageTimes::worst(Stage stage) const {
  const std::vector<double>& values = samples_[static_cast<uint32_t>(stage)];
  return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

std::string format_frame_times(const FrameTimes& times, uint32_t count) {
  std::string text;
  char item[64];
  for (uint32_t s = 0; s < count; ++s) {
    std::snprintf(item, sizeof item, "%s%s %.3f ms", s == 0 ? "" : ", ",
                  stage_name(static_cast<Stage>(s)), times[s]);
    text += item;
  }
  return text;
}

}  // namespace nailscope
