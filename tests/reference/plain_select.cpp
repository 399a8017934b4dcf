/*
 * Checks the arguments, then walks the 109 groups in ascending order and sets a group's bit in
 * selection when all its members pass judge. A point is judged at most once per call: the answer
 * is kept in point_state as 1 or 2, where 0 means not judged yet, and later groups read it from
 * there. The caller provides both outputs, point_count bytes for point_state and 14 for selection.
 */
#include "plain_select.h"

#include <cstring>

namespace nailref {

namespace {

bool judge(const uint8_t* mask, const uint8_t* confidence, uint32_t width, uint32_t height,
           uint32_t n, uint32_t margin, uint32_t threshold) {
  const uint32_t x = n % width, y = n / width;
  // Refusing points near an edge first keeps x - margin and y - margin below from wrapping under
  // zero. With width 10 and margin 2, x may be 2 to 7.
  if (x < margin || y < margin || x + margin >= width || y + margin >= height) return false;
  for (uint32_t row = y - margin; row <= y + margin; row++)
    for (uint32_t column = x - margin; column <= x + margin; column++) {
      const uint32_t q = row * width + column;
      if (mask[q] != 1) return false;
      if (confidence[q] < threshold) return false;
    }
  return true;
}

}  // namespace

int32_t select_109_as_written(const uint8_t* mask, const uint8_t* confidence, uint32_t width,
                              uint32_t height, const uint32_t* pixels, uint32_t point_count,
                              const uint32_t* offsets, const uint32_t* members,
                              uint32_t member_count, uint32_t margin, uint32_t threshold,
                              uint8_t* point_state, uint8_t* selection) {
  if (!selection) return -1;
  // Cleared ahead of the other checks, so a refused call leaves no group selected.
  std::memset(selection, 0, 14);
  if (!confidence || !mask || !offsets || !pixels || !point_state || !members) return -1;
  if (height < 1 || height > 4096 || width < 1 || width > 4096) return -1;
  if (margin < 1 || margin > 8) return -1;
  if (point_count == 0 || threshold < 1 || threshold > 255) return -1;
  if (point_count > width * height || member_count == 0) return -1;
  if (offsets[0] != 0 || offsets[109] != member_count) return -1;
  // Strictly rising offsets rule out an empty group, which would otherwise count as selected.
  for (uint32_t k = 1; k <= 109; k++)
    if (offsets[k] <= offsets[k - 1] || offsets[k] > member_count) return -1;
  for (uint32_t p = 0; p < point_count; p++)
    if (pixels[p] >= width * height) return -1;
  for (uint32_t k = 0; k < member_count; k++)
    if (members[k] >= point_count) return -1;

  std::memset(point_state, 0, point_count);
  for (uint32_t group = 0; group < 109; group++) {
    bool selected = true;
    for (uint32_t k = offsets[group]; k < offsets[group + 1]; k++) {
      const uint32_t p = members[k];
      if (point_state[p] == 0)
        point_state[p] =
            judge(mask, confidence, width, height, pixels[p], margin, threshold) ? 1 : 2;
      if (point_state[p] == 2) {
        selected = false;
        break;
      }
    }
    // Group 10 sets bit 2 of byte 1.
    if (selected) selection[group / 8] |= uint8_t(1u << (group % 8));
  }
  return 0;
}

}  // namespace nailref
