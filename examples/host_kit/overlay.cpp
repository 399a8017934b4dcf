#include "overlay.h"

#include <algorithm>
#include <cstring>

namespace nailscope {
namespace {

struct Colour {
  uint8_t r, g, b;
};
constexpr Colour kTint = {0, 120, 255};
constexpr Colour kSelected = {40, 230, 60};
constexpr Colour kFitsUnselected = {250, 190,
                                    30};     // a point that fits, in a group that is not selected
constexpr Colour kRejected = {240, 40, 40};  // a point that does not fit, crossed out
constexpr Colour kNotJudged = {170, 170, 170};
constexpr Colour kUnsafe = {255, 0, 255};
constexpr Colour kUnsafeRing = {255, 255, 0};
constexpr Colour kOutline = {0, 0, 0};
constexpr Colour kLegendBack = {24, 24, 24};
constexpr Colour kLegendText = {235, 235, 235};
// The tint over a mid-grey, as the legend shows it.
constexpr Colour kTintSample = {64, 124, 191};

void tint_mask(const uint8_t* mask, size_t pixels, uint8_t* picture) {
  for (size_t i = 0; i < pixels; ++i) {
    if (mask[i] != 1) continue;
    uint8_t* p = picture + i * 3;
    p[0] = static_cast<uint8_t>((p[0] + kTint.r) / 2);
    p[1] = static_cast<uint8_t>((p[1] + kTint.g) / 2);
    p[2] = static_cast<uint8_t>((p[2] + kTint.b) / 2);
  }
}

// Fills columns x0..x1, rows y0..y1 (inclusive), clipped to the picture.
void fill_rect(uint8_t* picture, uint32_t width, uint32_t height, uint32_t x0, uint32_t y0,
               uint32_t x1, uint32_t y1, Colour colour) {
  x1 = std::min(width - 1, x1);
  y1 = std::min(height - 1, y1);
  for (uint32_t y = y0; y <= y1 && y < height; ++y) {
    if (x0 >= width) break;
    uint8_t* p = picture + (size_t{y} * width + x0) * 3;
    for (uint32_t x = x0; x <= x1; ++x, p += 3) {
      p[0] = colour.r;
      p[1] = colour.g;
      p[2] = colour.b;
    }
  }
}

// The square of half side `half` around (cx, cy), clipped to the image.
void fill_square(uint8_t* picture, uint32_t width, uint32_t height, uint32_t cx, uint32_t cy,
                 uint32_t half, Colour colour) {
  fill_rect(picture, width, height, cx > half ? cx - half : 0, cy > half ? cy - half : 0, cx + half,
            cy + half, colour);
}

// A selected group the truth does not admit: every point in magenta inside
// a black frame and a yellow ring, which no other mark uses.
void draw_unsafe_group(const OverlayInput& in, uint32_t group, uint8_t* picture) {
  const GroupTable& table = *in.table;
  for (uint32_t m = table.group_offsets[group]; m < table.group_offsets[group + 1]; ++m) {
    const uint32_t pixel = table.point_pixels[table.group_members[m]];
    const uint32_t x = pixel % in.width, y = pixel / in.width;
    fill_square(picture, in.width, in.height, x, y, in.margin + 3, kUnsafeRing);
    fill_square(picture, in.width, in.height, x, y, in.margin + 1, kOutline);
    fill_square(picture, in.width, in.height, x, y, in.margin, kUnsafe);
  }
}

// A dark cross, strokes `thickness` wide, over the square of half side
// `half` around (cx, cy): the point that does not fit, told apart by its
// shape as well as its colour. Clipped to the picture like the square (a
// coordinate left of or above it wraps past the right or bottom edge).
void draw_cross(uint8_t* picture, uint32_t width, uint32_t height, uint32_t cx, uint32_t cy,
                uint32_t half, uint32_t thickness) {
  for (uint32_t d = 0; d <= 2 * half; d += thickness) {
    const uint32_t x = cx + d - half, down = cy + d - half, up = cy + half - d;
    fill_rect(picture, width, height, x, down, x + thickness - 1, down + thickness - 1, kOutline);
    fill_rect(picture, width, height, x, up, x + thickness - 1, up + thickness - 1, kOutline);
  }
}

void draw_group(const OverlayInput& in, uint32_t group, uint8_t* picture) {
  const bool selected = group_selected(in.selection, group);
  const GroupTable& table = *in.table;
  for (uint32_t m = table.group_offsets[group]; m < table.group_offsets[group + 1]; ++m) {
    const uint32_t point = table.group_members[m];
    const uint32_t pixel = table.point_pixels[point];
    const uint8_t verdict = in.point_state[point];
    const Colour colour = verdict == 0   ? kNotJudged
                          : selected     ? kSelected
                          : verdict == 1 ? kFitsUnselected
                                         : kRejected;
    const uint32_t x = pixel % in.width, y = pixel / in.width;
    // The tested square in colour inside a one-pixel dark frame.
    fill_square(picture, in.width, in.height, x, y, in.margin + 1, kOutline);
    fill_square(picture, in.width, in.height, x, y, in.margin, colour);
    if (verdict == 2) draw_cross(picture, in.width, in.height, x, y, in.margin, 1);
  }
}

// A 5 x 9 font for the legend's letters only: seven rows down to the
// baseline and two below it for g, j, p and the comma; each row's five
// bits, the leftmost pixel the highest.
constexpr uint32_t kGlyphRows = 9;
struct Glyph {
  char letter;
  uint8_t rows[kGlyphRows];
};
// clang-format off
constexpr Glyph kFont[] = {
    {'a', {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F}}, {'c', {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E}},
    {'d', {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}}, {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}},
    {'f', {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}}, {'g', {0x00, 0x00, 0x0F, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x0E}},
    {'i', {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E}}, {'j', {0x02, 0x00, 0x06, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'k', {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12}}, {'l', {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'m', {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11}}, {'n', {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}},
    {'o', {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E}}, {'p', {0x00, 0x00, 0x1E, 0x11, 0x11, 0x11, 0x1E, 0x10, 0x10}},
    {'r', {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}}, {'s', {0x00, 0x00, 0x0F, 0x10, 0x0E, 0x01, 0x1E}},
    {'t', {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}}, {'u', {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x04, 0x08}},
};
// clang-format on

const uint8_t* glyph_rows(char letter) {
  for (const Glyph& glyph : kFont)
    if (glyph.letter == letter) return glyph.rows;
  return nullptr;  // a space
}

uint32_t legend_scale(uint32_t width) { return std::max<uint32_t>(1, width / 640); }

// Draws `text` with its top-left corner at (x, y); returns the x after it.
uint32_t draw_text(uint8_t* picture, uint32_t width, uint32_t height, uint32_t x, uint32_t y,
                   const char* text, uint32_t scale) {
  for (; *text != '\0'; ++text, x += 6 * scale) {
    const uint8_t* rows = glyph_rows(*text);
    if (rows == nullptr) continue;
    for (uint32_t r = 0; r < kGlyphRows; ++r)
      for (uint32_t c = 0; c < 5; ++c)
        if ((rows[r] >> (4 - c) & 1u) != 0)
          fill_rect(picture, width, height, x + c * scale, y + r * scale, x + c * scale + scale - 1,
                    y + r * scale + scale - 1, kLegendText);
  }
  return x;
}

struct LegendItem {
  Colour colour;
  const char* text;
  bool crossed;
  bool unsafe_only;  // shown only when unsafe groups are marked
};
constexpr LegendItem kLegend[] = {{kTintSample, "nail mask", false, false},
                                  {kSelected, "selected", false, false},
                                  {kFitsUnselected, "fits, group not selected", false, false},
                                  {kRejected, "does not fit", true, false},
                                  {kNotJudged, "not judged", false, false},
                                  {kUnsafe, "unsafe", false, true}};
constexpr uint32_t kLineRows = 13;  // per line of the legend, times the scale

// Places the items left to right, starting a new line where the next one
// would not fit, so a narrow frame still shows every colour. Calls
// place(item, x, line) for each; returns the number of lines.
template <typename Place>
uint32_t lay_out_legend(uint32_t width, uint32_t scale, bool unsafe_entry, Place place) {
  uint32_t x = 3 * scale, line = 0;
  for (const LegendItem& item : kLegend) {
    if (item.unsafe_only && !unsafe_entry) continue;
    uint32_t letters = 0;
    while (item.text[letters] != '\0') ++letters;
    const uint32_t item_width = (10 + 6 * letters) * scale;
    if (x > 3 * scale && x + item_width > width) {
      x = 3 * scale;
      ++line;
    }
    place(item, x, line);
    x += item_width + 8 * scale;
  }
  return line + 1;
}

void draw_legend(uint8_t* picture, uint32_t width, uint32_t height, uint32_t top,
                 bool unsafe_entry) {
  const uint32_t scale = legend_scale(width);
  fill_rect(picture, width, height, 0, top, width - 1, height - 1, kLegendBack);
  lay_out_legend(
      width, scale, unsafe_entry, [&](const LegendItem& item, uint32_t x, uint32_t line) {
        const uint32_t y = top + (line * kLineRows + 3) * scale;
        fill_rect(picture, width, height, x, y, x + 7 * scale - 1, y + 7 * scale - 1, item.colour);
        if (item.crossed)
          draw_cross(picture, width, height, x + 3 * scale, y + 3 * scale, 3 * scale, scale);
        draw_text(picture, width, height, x + 10 * scale, y, item.text, scale);
      });
}

}  // namespace

uint32_t legend_height(uint32_t width, bool unsafe_entry) {
  const uint32_t scale = legend_scale(width);
  return kLineRows * scale *
         lay_out_legend(width, scale, unsafe_entry, [](const LegendItem&, uint32_t, uint32_t) {});
}

void draw_overlay(const OverlayInput& input, std::vector<uint8_t>* picture) {
  const size_t pixels = size_t{input.width} * input.height;
  const bool unsafe_entry = input.unsafe != nullptr;
  const uint32_t full_height = input.height + legend_height(input.width, unsafe_entry);
  picture->resize(size_t{input.width} * full_height * 3);
  std::memcpy(picture->data(), input.rgb, pixels * 3);
  tint_mask(input.mask, pixels, picture->data());
  for (const bool selected_pass : {false, true})
    for (uint32_t g = 0; g < kGroupCount; ++g)
      if (group_selected(input.selection, g) == selected_pass)
        draw_group(input, g, picture->data());
  for (uint32_t g = 0; unsafe_entry && g < kGroupCount; ++g)
    if (group_selected(input.unsafe, g)) draw_unsafe_group(input, g, picture->data());
  draw_legend(picture->data(), input.width, full_height, input.height, unsafe_entry);
}

void colour_confidence(const uint8_t* confidence, size_t count, std::vector<uint8_t>* picture) {
  // Anchors of the ramp at 1, 64, 127, 191 and 255, linear between them.
  constexpr uint32_t kAt[5] = {1, 64, 127, 191, 255};
  constexpr Colour kRamp[5] = {
      {60, 20, 110}, {30, 100, 230}, {30, 200, 120}, {240, 220, 40}, {235, 40, 30}};
  Colour table[256];
  table[0] = {0, 0, 0};
  for (uint32_t v = 1; v < 256; ++v) {
    uint32_t k = 0;
    while (k < 3 && v > kAt[k + 1]) ++k;
    const uint32_t span = kAt[k + 1] - kAt[k], t = v - kAt[k];
    auto mix = [&](uint8_t a, uint8_t b) {
      return static_cast<uint8_t>((a * (span - t) + b * t + span / 2) / span);
    };
    table[v] = {mix(kRamp[k].r, kRamp[k + 1].r), mix(kRamp[k].g, kRamp[k + 1].g),
                mix(kRamp[k].b, kRamp[k + 1].b)};
  }
  picture->resize(count * 3);
  for (size_t i = 0; i < count; ++i) {
    const Colour c = table[confidence[i]];
    (*picture)[i * 3] = c.r;
    (*picture)[i * 3 + 1] = c.g;
    (*picture)[i * 3 + 2] = c.b;
  }
}

}  // namespace nailscope
