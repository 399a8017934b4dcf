// --truth and --sweep in a nailscope run: the masks found and checked
// before the session opens, each frame's result scored against its mask,
// the totals, and the sweep's table written with the pictures.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "frame_files.h"
#include "group_table.h"
#include "options.h"
#include "output_set.h"
#include "sweep.h"
#include "truth_score.h"

namespace nailscope {

class TruthRun {
 public:
  // Finds and checks the mask of every frame; throws a Failure otherwise.
  TruthRun(const Options& options, const FrameSet& set, const GroupTable& table);

  // Loads frame `index`'s mask and scores the frame's camera mask,
  // confidence and selection against it (and sweeps them). Throws a
  // Failure naming the mask file when it cannot be read.
  const TruthScore& score(size_t index, const uint8_t* mask, const uint8_t* confidence,
                          const uint8_t* selection);

  // The output of the frame just scored: several lines for a single frame,
  // one for a frame of many; and its JSON object.
  std::string frame_text(bool single) const;
  std::string frame_json() const;
  // After the frames: the totals (and what the sweep did) as text and as
  // JSON members of the summary.
  std::string summary_text(const std::string& out_folder) const;
  std::string summary_json() const;
  std::string sweep_json() const;

  // The mask file of each frame, by index (empty for a frame without one).
  const std::vector<std::string>& mask_paths() const { return paths_; }

  // Stages sweep.csv, and sweep.jsonl with --json, among the run's outputs.
  void stage_outputs(OutputSet* outputs, bool json) const;

 private:
  const Options& o_;
  uint32_t width_, height_;
  std::vector<std::string> paths_;
  GroupJudge judge_;
  std::unique_ptr<Sweep> sweep_;
  std::vector<uint8_t> rgb_, truth_;
  uint8_t admissible_[kSelectionSize] = {};
  std::string path_;  // the mask of the frame just scored
  TruthScore score_;
  TruthTotals totals_;
};

}  // namespace nailscope
