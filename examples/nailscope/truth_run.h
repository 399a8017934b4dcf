// --truth and --sweep in a nailscope run: the masks found and checked
// before the session opens, each frame's result scored against its mask
// (on whichever worker ran the frame), the totals taken in input order, and
// the sweep's table written with the pictures.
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

// One frame's scoring, made on a worker and taken by the run in order.
struct FrameTruth {
  std::string path;  // the frame's truth mask
  TruthScore score;
  bool swept = false;
  FrameGrid grid;
  double sweep_ms = 0;
};

class TruthRun;

// The scratch of one worker: its own judge, decoding buffers and grid.
class TruthJudge {
 public:
  explicit TruthJudge(const TruthRun& run);
  // Loads frame `index`'s mask and scores the frame's camera mask,
  // confidence and selection against it (and sweeps them). Throws a
  // Failure naming the mask file when it cannot be read.
  void score(size_t index, const uint8_t* mask, const uint8_t* confidence, const uint8_t* selection,
             FrameTruth* out);
  // The sweep's selection at the run's own setting against the one
  // nail_select_109 gave; throws a Failure if they differ.
  void check_sweep(const FrameTruth& truth, const uint8_t* selection) const;

 private:
  const TruthRun& run_;
  GroupJudge judge_;
  std::unique_ptr<GridJudge> grid_;
  std::vector<uint8_t> rgb_, truth_;
};

class TruthRun {
 public:
  // Finds and checks the mask of every frame; throws a Failure otherwise.
  TruthRun(const Options& options, const FrameSet& set, const GroupTable& table);

  // Adds a frame's scoring to the totals and the sweep.
  void add(const FrameTruth& truth);

  // The output of a frame: several lines for a single frame, one for a
  // frame of many; and its JSON object.
  std::string frame_text(const FrameTruth& truth, bool single) const;
  std::string frame_json(const FrameTruth& truth) const;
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
  friend class TruthJudge;
  const Options& o_;
  const GroupTable& table_;
  uint32_t width_, height_;
  std::vector<std::string> paths_;
  std::unique_ptr<Sweep> sweep_;
  TruthTotals totals_;
};

}  // namespace nailscope
