// libnailsweep.so: nailscope's threshold and margin sweep for the Python
// package (nailpipe.Sweep), compiled from the very sources nailscope uses
// (sweep_grid.cpp, sweep.cpp), so that a Python loop gets the same table,
// cell for cell and byte for byte of sweep.csv. A PC helper, not part of the
// board's libraries: it allocates (its table copy, its cells) and uses the
// C++ library; each export catches everything, so nothing unwinds into
// Python.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fitpick.h"
#include "segrun.h"
#include "sweep.h"
#include "sweep_grid.h"

namespace {

struct Handle {
  uint32_t width, height;
  std::vector<uint32_t> pixels, offsets, members;
  nailscope::GridJudge judge;
  nailscope::Sweep sweep;

  Handle(uint32_t w, uint32_t h, std::vector<uint32_t> px, std::vector<uint32_t> off,
         std::vector<uint32_t> mem, uint32_t margin, uint32_t threshold)
      : width(w), height(h), pixels(std::move(px)), offsets(std::move(off)),
        members(std::move(mem)), judge(pixels.data(), static_cast<uint32_t>(pixels.size()),
                                       offsets.data(), members.data(), w, h),
        sweep(margin, threshold) {}
};

// The table rules of nail_select_109, so that the grid never reads outside
// the table or the image.
bool table_ok(uint32_t width, uint32_t height, const uint32_t* pixels, uint32_t point_count,
              const uint32_t* offsets, const uint32_t* members, uint32_t member_count) {
  const uint32_t area = width * height;
  if (point_count == 0 || point_count > area || member_count == 0) return false;
  if (offsets[0] != 0 || offsets[nailscope::kGridGroups] != member_count) return false;
  for (uint32_t k = 1; k <= nailscope::kGridGroups; ++k)
    if (offsets[k] <= offsets[k - 1] || offsets[k] > member_count) return false;
  for (uint32_t p = 0; p < point_count; ++p)
    if (pixels[p] >= area) return false;
  for (uint32_t k = 0; k < member_count; ++k)
    if (members[k] >= point_count) return false;
  return true;
}

}  // namespace

extern "C" {

// A sweep over frames of width x height with this group table, the run's
// own setting `margin`, `threshold` marked current; null when an argument
// or the table breaks nail_select_109's rules, or memory ran out.
__attribute__((visibility("default"))) void* nailsweep_open(
    uint32_t width, uint32_t height, const uint32_t* point_pixels, uint32_t point_count,
    const uint32_t* group_offsets, const uint32_t* group_members, uint32_t member_count,
    uint32_t margin, uint32_t threshold) {
  if (point_pixels == nullptr || group_offsets == nullptr || group_members == nullptr)
    return nullptr;
  if (width < 1 || width > NAIL_GRID_MAX_SIDE || height < 1 || height > NAIL_GRID_MAX_SIDE)
    return nullptr;
  if (margin < NAIL_MARGIN_MIN || margin > NAIL_MARGIN_MAX || threshold < NAIL_THRESHOLD_MIN ||
      threshold > NAIL_THRESHOLD_MAX)
    return nullptr;
  if (!table_ok(width, height, point_pixels, point_count, group_offsets, group_members,
                member_count))
    return nullptr;
  try {
    return new Handle(
        width, height, std::vector<uint32_t>(point_pixels, point_pixels + point_count),
        std::vector<uint32_t>(group_offsets, group_offsets + 110),
        std::vector<uint32_t>(group_members, group_members + member_count), margin, threshold);
  } catch (...) {
    return nullptr;
  }
}

// Adds a frame: mask and confidence as nail_select_109 takes them, truth
// 0/1 (1 = nail), each width x height bytes. Writes the selection at the
// run's own setting into selection[14]. 0, or -1 for a null argument.
__attribute__((visibility("default"))) int32_t nailsweep_add(void* handle, const uint8_t* mask,
                                                             const uint8_t* confidence,
                                                             const uint8_t* truth,
                                                             uint8_t* selection) {
  if (handle == nullptr || mask == nullptr || confidence == nullptr || truth == nullptr ||
      selection == nullptr)
    return -1;
  Handle* h = static_cast<Handle*>(handle);
  nailscope::FrameGrid grid;
  h->judge.judge(mask, confidence, truth, &grid);
  h->sweep.add(grid, 0);
  nailscope::grid_selection(grid, h->sweep.margin(), h->sweep.threshold(), selection);
  return 0;
}

// The frames so far, and the cells: 8 x 255 settings, margin by margin,
// thresholds rising, each selected, admissible, unsafe, missed.
__attribute__((visibility("default"))) uint32_t nailsweep_cells(const void* handle, uint64_t* out) {
  if (handle == nullptr) return 0;
  const Handle* h = static_cast<const Handle*>(handle);
  if (out != nullptr)
    for (uint32_t m = 1; m <= nailscope::kSweepMargins; ++m)
      for (uint32_t t = 1; t <= nailscope::kSweepThresholds; ++t) {
        const nailscope::SweepCell& c = h->sweep.cell(m, t);
        uint64_t* o = out + ((m - 1) * nailscope::kSweepThresholds + (t - 1)) * 4;
        o[0] = c.selected;
        o[1] = c.admissible;
        o[2] = c.unsafe;
        o[3] = c.missed;
      }
  return h->sweep.frames();
}

// The table as nailscope writes sweep.csv (json != 0: sweep.jsonl), into
// out when it holds capacity bytes; returns the length it needs, 0 on
// failure.
__attribute__((visibility("default"))) uint64_t nailsweep_text(const void* handle, int32_t json,
                                                               char* out, uint64_t capacity) {
  if (handle == nullptr) return 0;
  try {
    const Handle* h = static_cast<const Handle*>(handle);
    const std::string text = json != 0 ? h->sweep.json_lines() : h->sweep.csv();
    if (out != nullptr && capacity >= text.size()) std::memcpy(out, text.data(), text.size());
    return text.size();
  } catch (...) {
    return 0;
  }
}

__attribute__((visibility("default"))) void nailsweep_close(void* handle) {
  delete static_cast<Handle*>(handle);
}

}  // extern "C"
