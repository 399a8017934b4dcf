// The overlay picture: the camera frame with the nail mask tinted and every
// group's points drawn as the square that was tested around them, above a
// legend strip; and the colour map of the confidence picture.
#pragma once

#include <cstdint>
#include <vector>

#include "group_table.h"

namespace nailscope {

struct OverlayInput {
  const uint8_t* rgb;   // the frame, packed R, G, B at camera size
  const uint8_t* mask;  // camera-size byte mask
  uint32_t width;
  uint32_t height;
  const GroupTable* table;
  const uint8_t* point_state;  // verdict per point: 0 not judged, 1 fits, 2 not
  const uint8_t* selection;    // 14 bytes
  uint32_t margin;
  const uint8_t* unsafe =
      nullptr;  // 14 bytes with --truth: selected groups the truth does not admit
};

// Rows of the legend strip below a frame `width` pixels wide: one line of
// 13 rows (times width / 640, at least 1) where the four entries fit side
// by side, more lines on a narrow frame. With unsafe groups to mark the
// legend has a fifth entry.
uint32_t legend_height(uint32_t width, bool unsafe_entry = false);

// Mask pixels are blended half-way towards blue. Points of a selected group
// are green; in a group that is not selected, a point that fits (verdict 1)
// is amber and the point that does not fit (verdict 2) red with a dark
// cross; points no group judged (verdict 0) are grey. Unselected groups are
// drawn first, so a point shared with a selected group shows green. Unsafe
// groups, when given, are drawn last, in magenta inside a yellow ring, over
// everything. The picture is width x (height + legend_height(width,
// unsafe_entry)) pixels: the legend strip names the colours.
void draw_overlay(const OverlayInput& input, std::vector<uint8_t>* picture);

// Confidence 0 as black, 1 to 255 along a ramp from dark violet through
// blue, green and yellow to red, so 127 (probability one half) and 255 are
// far apart and no non-zero value looks like 0. Writes count R, G, B pixels.
void colour_confidence(const uint8_t* confidence, size_t count, std::vector<uint8_t>* picture);

}  // namespace nailscope
