#include "truth_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "failure.h"
#include "json_text.h"
#include "truth_files.h"

namespace nailscope {
namespace {

void write_text(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  bool ok = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int error = errno;
  if (file != nullptr && std::fclose(file) != 0) ok = false;
  if (!ok)
    fail_file(path, std::string("cannot write: ") + std::strerror(error != 0 ? error : errno));
}

}  // namespace

TruthRun::TruthRun(const Options& o, const FrameSet& set, const GroupTable& table)
    : o_(o), width_(set.width), height_(set.height), paths_(find_truth(o, set)),
      judge_(table, set.width, set.height) {
  if (o.sweep) sweep_ = std::make_unique<Sweep>(&judge_, o.margin, o.threshold);
}

const TruthScore& TruthRun::score(size_t index, const uint8_t* mask, const uint8_t* confidence,
                                  const uint8_t* selection) {
  path_ = paths_[index];
  load_truth(path_, width_, height_, &rgb_, &truth_);
  score_.pixels = compare_masks(mask, truth_.data(), truth_.size());
  if (score_.pixels.truth == 0)
    std::fprintf(stderr, "nailscope: %s\n", shown_text(no_nail_text(path_)).c_str());
  judge_.admissible(truth_.data(), o_.margin, o_.threshold, admissible_);
  score_.groups = judge_selection(selection, admissible_);
  totals_.add(score_);
  if (sweep_) sweep_->add_frame(mask, confidence, truth_.data());
  return score_;
}

std::string TruthRun::frame_text(bool single) const {
  return single ? truth_lines(path_, score_) : truth_line(score_);
}

std::string TruthRun::frame_json() const { return truth_json(path_, score_); }

std::string TruthRun::summary_text(const std::string& out_folder) const {
  std::string text = totals_.frames > 1 ? truth_summary_text(totals_) : "";
  if (sweep_) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "sweep: %u settings (margins 1..%u x thresholds 1..%u) x %u frame%s in %.1f ms\n",
                  kSweepSettings, kSweepMargins, kSweepThresholds, sweep_->frames(),
                  sweep_->frames() == 1 ? "" : "s", sweep_->milliseconds());
    text += line;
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
