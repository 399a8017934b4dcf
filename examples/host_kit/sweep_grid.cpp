#include "sweep_grid.h"

#include <algorithm>

namespace nailscope {

GridJudge::GridJudge(const uint32_t* point_pixels, uint32_t point_count,
                     const uint32_t* group_offsets, const uint32_t* group_members, uint32_t width,
                     uint32_t height)
    : point_pixels_(point_pixels), group_offsets_(group_offsets), group_members_(group_members),
      width_(width), height_(height) {
  // Only points that some group holds are ever judged; a point listed
  // several times is judged once.
  std::vector<bool> seen(point_count, false);
  for (uint32_t k = 0; k < group_offsets[kGridGroups]; ++k)
    if (!seen[group_members[k]]) {
      seen[group_members[k]] = true;
      used_.push_back(group_members[k]);
    }
  limits_.resize(size_t{point_count} * kGridMargins);
  truth_limits_.resize(size_t{point_count} * kGridMargins);
}

// Each point's square grows one ring per margin, so the scan of margin m
// adds only the ring around margin m - 1: 17 x 17 pixels per point for all
// eight margins. Once a square leaves the image or holds a pixel that is
// not nail, every larger square does too.
void GridJudge::point_limits(const uint8_t* mask, const uint8_t* confidence,
                             uint8_t* limits) const {
  const uint32_t w = width_, h = height_;
  for (const uint32_t p : used_) {
    uint8_t* out = limits + size_t{p} * kGridMargins;
    const uint32_t n = point_pixels_[p];
    const uint32_t x = n % w, y = n / w;
    const uint8_t* m = mask + n;
    const uint8_t* c = confidence + n;
    uint32_t lowest = m[0] == 1 ? c[0] : 0;
    uint32_t margin = 1;
    for (; margin <= kGridMargins && lowest != 0; ++margin) {
      if (x < margin || y < margin || x + margin >= w || y + margin >= h) break;
      const int64_t r = margin, stride = w;
      // Top and bottom rows of the ring, then its left and right columns.
      for (const int64_t row : {-r, r}) {
        const uint8_t* mr = m + row * stride;
        const uint8_t* cr = c + row * stride;
        for (int64_t dx = -r; dx <= r; ++dx) {
          if (mr[dx] != 1) lowest = 0;
          lowest = std::min<uint32_t>(lowest, cr[dx]);
        }
      }
      for (int64_t dy = -r + 1; dy <= r - 1; ++dy)
        for (const int64_t dx : {-r, r}) {
          const int64_t q = dy * stride + dx;
          if (m[q] != 1) lowest = 0;
          lowest = std::min<uint32_t>(lowest, c[q]);
        }
      out[margin - 1] = static_cast<uint8_t>(lowest);
    }
    for (; margin <= kGridMargins; ++margin) out[margin - 1] = 0;
  }
}

void GridJudge::judge(const uint8_t* mask, const uint8_t* confidence, const uint8_t* truth,
                      FrameGrid* grid) {
  point_limits(mask, confidence, limits_.data());
  if (truth != nullptr) {
    // The truth is judged at confidence 255 everywhere: a point's limit is
    // 255 when its square is all nail, else 0.
    const uint32_t w = width_, h = height_;
    for (const uint32_t p : used_) {
      uint8_t* out = truth_limits_.data() + size_t{p} * kGridMargins;
      const uint32_t n = point_pixels_[p];
      const uint32_t x = n % w, y = n / w;
      const uint8_t* t = truth + n;
      bool all = t[0] == 1;
      uint32_t margin = 1;
      for (; margin <= kGridMargins && all; ++margin) {
        if (x < margin || y < margin || x + margin >= w || y + margin >= h) break;
        const int64_t r = margin, stride = w;
        for (const int64_t row : {-r, r})
          for (int64_t dx = -r; dx <= r; ++dx) all = all && t[row * stride + dx] == 1;
        for (int64_t dy = -r + 1; dy <= r - 1; ++dy)
          all = all && t[dy * stride - r] == 1 && t[dy * stride + r] == 1;
        out[margin - 1] = all ? 255 : 0;
      }
      for (; margin <= kGridMargins; ++margin) out[margin - 1] = 0;
    }
  }
  for (uint32_t g = 0; g < kGridGroups; ++g) {
    uint8_t lowest[kGridMargins], truth_lowest[kGridMargins];
    std::fill(lowest, lowest + kGridMargins, 255);
    std::fill(truth_lowest, truth_lowest + kGridMargins, truth != nullptr ? 255 : 0);
    for (uint32_t k = group_offsets_[g]; k < group_offsets_[g + 1]; ++k) {
      const uint8_t* l = limits_.data() + size_t{group_members_[k]} * kGridMargins;
      const uint8_t* tl = truth_limits_.data() + size_t{group_members_[k]} * kGridMargins;
      for (uint32_t m = 0; m < kGridMargins; ++m) {
        lowest[m] = std::min(lowest[m], l[m]);
        if (truth != nullptr) truth_lowest[m] = std::min(truth_lowest[m], tl[m]);
      }
    }
    for (uint32_t m = 0; m < kGridMargins; ++m) {
      grid->group_limit[m][g] = lowest[m];
      grid->admissible[m][g] = truth_lowest[m] == 255;
    }
  }
}

void grid_selection(const FrameGrid& grid, uint32_t margin, uint32_t threshold,
                    uint8_t selection[14]) {
  std::fill(selection, selection + 14, 0);
  for (uint32_t g = 0; g < kGridGroups; ++g)
    if (grid.group_limit[margin - 1][g] >= threshold)
      selection[g / 8] = static_cast<uint8_t>(selection[g / 8] | (1u << (g % 8)));
}

// Per margin, how many groups have each limit, split by admissibility;
// then the counts at every threshold are running sums from 255 down.
void add_grid(const FrameGrid& grid, GridCell* cells) {
  for (uint32_t m = 0; m < kGridMargins; ++m) {
    uint32_t at_limit[2][256] = {};
    uint32_t admissible = 0;
    for (uint32_t g = 0; g < kGridGroups; ++g) {
      const bool a = grid.admissible[m][g];
      ++at_limit[a][grid.group_limit[m][g]];
      admissible += a;
    }
    uint32_t safe = 0, unsafe = 0;  // groups selected at threshold t, by kind
    for (uint32_t t = kGridThresholds; t >= 1; --t) {
      safe += at_limit[1][t];
      unsafe += at_limit[0][t];
      GridCell& c = cells[m * kGridThresholds + (t - 1)];
      c.selected += safe + unsafe;
      c.admissible += admissible;
      c.unsafe += unsafe;
      c.missed += admissible - safe;
    }
  }
}

}  // namespace nailscope
