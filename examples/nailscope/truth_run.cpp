/*
 * Scores a run's frames against their truth masks and gathers the totals. A TruthRun holds the
 * options, table, frame size and mask paths, and each TruthJudge reads them through a reference,
 * so the run must outlive its judges. score() fills a FrameTruth, check_sweep() can compare that
 * with the selection, and add() folds it into the totals and the sweep. The summaries and
 * stage_outputs() report whatever has been added so far, so they belong after the last add().
 * add() takes no lock, so calls to it must not overlap.
 */
#include "truth_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "failure.h"
#include "json_text.h"
#include "stage_times.h"
#include "truth_files.h"

namespace nailscope {
namespace {

void write_text(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  bool ok = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Kept before fclose, which may overwrite errno.
  const int error = errno;
  // Buffered bytes may reach the disk only at fclose, so its result counts as part of the write.
  if (file != nullptr && std::fclose(file) != 0) ok = false;
  if (!ok)
    fail_file(path, std::string("cannot write: ") + std::strerror(error != 0 ? error : errno));
}

}  // namespace

TruthJudge::TruthJudge(const TruthRun& run)
    : run_(run), judge_(run.table_, run.width_, run.height_) {
  // Without --sweep grid_ stays null, and score() takes that as the sign to skip the sweep.
  if (run.sweep_) {
    const GroupTable& t = run.table_;
    grid_ = std::make_unique<GridJudge>(
        t.point_pixels.data(), static_cast<uint32_t>(t.point_pixels.size()), t.group_offsets.data(),
        t.group_members.data(), run.width_, run.height_);
  }
}

void TruthJudge::score(size_t index, const uint8_t* mask, const uint8_t* confidence,
                       const uint8_t* selection, FrameTruth* out) {
  const Options& o = run_.o_;
  out->path = run_.paths_[index];
  load_truth(out->path, run_.width_, run_.height_, &rgb_, &truth_);
  out->score.pixels = compare_masks(mask, truth_.data(), truth_.size());
  uint8_t admissible[kSelectionBytes];
  // The truth mask is judged at the run's own margin and threshold, the same setting check_sweep()
  // uses.
  judge_.admissible(truth_.data(), o.margin, o.threshold, admissible);
  out->score.groups = judge_selection(selection, admissible);
  // Set on every call, so a reused FrameTruth cannot keep an old true; its grid and sweep_ms are
  // left untouched when there is no sweep.
  out->swept = grid_ != nullptr;
  if (grid_) {
    // Times the grid judging alone, not the decoding of the mask.
    const Stopwatch clock;
    grid_->judge(mask, confidence, truth_.data(), &out->grid);
    out->sweep_ms = clock.milliseconds();
  }
}

void TruthJudge::check_sweep(const FrameTruth& truth, const uint8_t* selection) const {
  if (!truth.swept) return;
  const Options& o = run_.o_;
  uint8_t swept[kSelectionBytes];
  grid_selection(truth.grid, o.margin, o.threshold, swept);
  // All bytes must agree: a single group selected differently ends in a Failure.
  if (!std::equal(swept, swept + kSelectionBytes, selection))
    fail("the sweep's selection at margin " + std::to_string(o.margin) + ", threshold " +
         std::to_string(o.threshold) + " differs from nail_select_109's on " + truth.path +
         "; the sweep table would be wrong (please report this)");
}

TruthRun::TruthRun(const Options& o, const FrameSet& set, const GroupTable& table)
    : o_(o), table_(table), width_(set.width), height_(set.height), paths_(find_truth(o, set)) {
  // paths_ is already filled here, so a Failure from find_truth comes before any Sweep exists.
  if (o.sweep) sweep_ = std::make_unique<Sweep>(o.margin, o.threshold);
}

void TruthRun::add(const FrameTruth& truth) {
  // A mask without a nail pixel only earns a warning; the frame still counts in the totals.
  if (truth.score.pixels.truth == 0)
    std::fprintf(stderr, "nailscope: %s\n", shown_text(no_nail_text(truth.path)).c_str());
  totals_.add(truth.score);
  if (sweep_ && truth.swept) sweep_->add(truth.grid, truth.sweep_ms);
}

std::string TruthRun::frame_text(const FrameTruth& truth, bool single) const {
  return single ? truth_lines(truth.path, truth.score) : truth_line(truth.score);
}

std::string TruthRun::frame_json(const FrameTruth& truth) const {
  return truth_json(truth.path, truth.score);
}

std::string TruthRun::summary_text(const std::string& out_folder) const {
  // A single frame gets no totals.
  std::string text = totals_.frames > 1 ? truth_summary_text(totals_) : "";
  if (sweep_) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "sweep: %u settings (margins 1..%u x thresholds 1..%u) x %u frame%s in %.1f ms\n",
                  kSweepSettings, kSweepMargins, kSweepThresholds, sweep_->frames(),
                  sweep_->frames() == 1 ? "" : "s", sweep_->milliseconds());
    text += line;
    // The folder is appended to the string because its length has no bound, unlike the line
    // formatted into the fixed buffer.
    text += "plot it: nailscope-plot " + out_folder + "/sweep.csv\n";
  }
  return text;
}

std::string TruthRun::summary_json() const { return truth_summary_json(totals_); }

std::string TruthRun::sweep_json() const {
  JsonObject json;
  json.integer("settings", kSweepSettings);
  json.integer("frames", sweep_ ? sweep_->frames() : 0);
  json.number("ms", sweep_ ? sweep_->milliseconds() : 0.0);
  return json.text();
}

void TruthRun::stage_outputs(OutputSet* outputs, bool json) const {
  if (!sweep_) return;
  write_text(outputs->stage("sweep.csv"), sweep_->csv());
  if (json) write_text(outputs->stage("sweep.jsonl"), sweep_->json_lines());
}

}  // namespace nailscope
