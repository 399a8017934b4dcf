/*
 * Paints the result of a run over a copy of the camera picture, three bytes per pixel. The mask is
 * tinted first, then a framed square is drawn for each point of each group, coloured by its state
 * and by whether its group was selected. Later paint covers earlier paint, so the order of the
 * steps decides what stays visible.
 */
#include "overlay.h"

#include <algorithm>

namespace nailscope {
namespace {

struct Colour {
  uint8_t r, g, b;
};
constexpr Colour kTint = {0, 120, 255};
constexpr Colour kSelected = {40, 230, 60};
constexpr Colour kRejected = {240, 40, 40};
constexpr Colour kNotJudged = {170, 170, 170};
constexpr Colour kOutline = {0, 0, 0};

// Averages each marked pixel with the tint, rounding down: (200, 200, 200) becomes (100, 160,
// 227). The sums are made as int, so they cannot overflow a byte. Mask values other than 1 leave
// the pixel alone.
void tint_mask(const uint8_t* mask, size_t pixels, uint8_t* picture) {
  for (size_t i = 0; i < pixels; ++i) {
    if (mask[i] != 1) continue;
    uint8_t* p = picture + i * 3;
    p[0] = static_cast<uint8_t>((p[0] + kTint.r) / 2);
    p[1] = static_cast<uint8_t>((p[1] + kTint.g) / 2);
    p[2] = static_cast<uint8_t>((p[2] + kTint.b) / 2);
  }
}

// Fills the square of half side `half` around (cx, cy), clipped to the image.
void fill_square(uint8_t* picture, uint32_t width, uint32_t height, uint32_t cx, uint32_t cy,
                 uint32_t half, Colour colour) {
  // Compares before subtracting, as unsigned numbers would wrap below zero. Both ends are
  // inclusive: cx 3 with half 5 covers columns 0 to 8. The width must be at least 1.
  const uint32_t x0 = cx > half ? cx - half : 0, x1 = std::min(width - 1, cx + half);
  const uint32_t y0 = cy > half ? cy - half : 0, y1 = std::min(height - 1, cy + half);
  for (uint32_t y = y0; y <= y1; ++y) {
    uint8_t* p = picture + (size_t{y} * width + x0) * 3;
    for (uint32_t x = x0; x <= x1; ++x, p += 3) {
      p[0] = colour.r;
      p[1] = colour.g;
      p[2] = colour.b;
    }
  }
}

void draw_group(const OverlayInput& in, uint32_t group, uint8_t* picture) {
  const bool selected = group_selected(in.selection, group);
  const GroupTable& table = *in.table;
  // The members of a group lie between its offset and the next one, so equal offsets draw nothing.
  for (uint32_t m = table.group_offsets[group]; m < table.group_offsets[group + 1]; ++m) {
    const uint32_t point = table.group_members[m];
    const uint32_t pixel = table.point_pixels[point];
    // A point state of 0 wins over the group's selection.
    const Colour colour = in.point_state[point] == 0 ? kNotJudged : selected ? kSelected : kRejected;
    // The pixel index runs row by row: 1000 at width 320 is x 40, y 3.
    const uint32_t x = pixel % in.width, y = pixel / in.width;
    // The tested square in colour inside a one-pixel dark frame.
    fill_square(picture, in.width, in.height, x, y, in.margin + 1, kOutline);
    fill_square(picture, in.width, in.height, x, y, in.margin, colour);
  }
}

}  // namespace

// One bit per group, lowest bit first: group 10 is bit 2 of byte 1.
bool group_selected(const uint8_t* selection, uint32_t group) {
  return (selection[group / 8] >> (group % 8) & 1u) != 0;
}

void draw_overlay(const OverlayInput& input, std::vector<uint8_t>* picture) {
  const size_t pixels = size_t{input.width} * input.height;
  picture->assign(input.rgb, input.rgb + pixels * 3);
  tint_mask(input.mask, pixels, picture->data());
  // Selected groups go last, so where squares overlap theirs stay on top.
  for (const bool selected_pass : {false, true})
    for (uint32_t g = 0; g < kGroupCount; ++g)
      if (group_selected(input.selection, g) == selected_pass) draw_group(input, g, picture->data());
}

}  // namespace nailscope
