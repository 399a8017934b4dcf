/*
 * Keeps running group counts for each margin and threshold setting and writes them out as CSV or
 * JSON lines. Frames come in one at a time through add(), which folds a grid into the shared
 * cells. Both writers only read those cells and walk them in the same order, so row n of one
 * output describes the same setting as row n of the other.
 */
#include "sweep.h"

#include <cstdio>

#include "json_text.h"

namespace nailscope {
namespace {

// Safe selections per admissible group; empty (CSV) or null (JSON) when the
// truth admits no group at all.
std::string coverage_text(const SweepCell& c, const char* none) {
  // Guards the division below; the caller picks the placeholder that suits its format.
  if (c.admissible == 0) return none;
  char text[32];
  // Selected less unsafe is the safe count, and add_grid never counts more unsafe than selected.
  // With 50 selected, 5 unsafe and 60 admissible this gives 45 / 60, "0.750000".
  std::snprintf(text, sizeof text, "%.6f",
                static_cast<double>(c.selected - c.unsafe) / static_cast<double>(c.admissible));
  return text;
}

}  // namespace

void Sweep::add(const FrameGrid& grid, double milliseconds) {
  add_grid(grid, cells_.data());
  ++frames_;
  milliseconds_ += milliseconds;
}

std::string Sweep::csv() const {
  std::string text = "margin,threshold,frames,selected,admissible,unsafe,missed,coverage,current\n";
  char row[160];
  for (uint32_t m = 1; m <= kSweepMargins; ++m)
    for (uint32_t t = 1; t <= kSweepThresholds; ++t) {
      const SweepCell& c = cell(m, t);
      std::snprintf(row, sizeof row, "%u,%u,%u,%llu,%llu,%llu,%llu,%s,%d\n", m, t, frames_,
                    static_cast<unsigned long long>(c.selected),
                    static_cast<unsigned long long>(c.admissible),
                    static_cast<unsigned long long>(c.unsafe),
                    static_cast<unsigned long long>(c.missed), coverage_text(c, "").c_str(),
                    m == margin_ && t == threshold_ ? 1 : 0);
      text += row;
    }
  return text;
}

std::string Sweep::json_lines() const {
  std::string text;
  for (uint32_t m = 1; m <= kSweepMargins; ++m)
    for (uint32_t t = 1; t <= kSweepThresholds; ++t) {
      const SweepCell& c = cell(m, t);
      JsonObject line;
      line.integer("margin", m);
      line.integer("threshold", t);
      line.integer("frames", frames_);
      line.raw("selected", std::to_string(c.selected));
      line.raw("admissible", std::to_string(c.admissible));
      line.raw("unsafe", std::to_string(c.unsafe));
      line.raw("missed", std::to_string(c.missed));
      line.raw("coverage", coverage_text(c, "null"));
      line.boolean("current", m == margin_ && t == threshold_);
      text += line.text() + "\n";
    }
  return text;
}

}  // namespace nailscope
