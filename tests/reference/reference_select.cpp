/*
 * Checks the arguments, then visits the members of the 109 groups and asks point_fits about each
 * one, even after the group has already failed. Verdicts gather in a local state array and reach
 * the caller's point_state only at the end, while selection is filled bit by bit. A refused call
 * leaves point_state as it was and, if selection is not null, clears its 14 bytes.
 */
#include "reference_select.h"

#include <cstring>
#include <vector>

namespace nailref {

bool point_fits(const uint8_t* mask, const uint8_t* confidence, uint32_t width, uint32_t height,
                uint32_t pixel, uint32_t margin, uint32_t threshold) {
  // Signed arithmetic lets x + dx go below zero near the left or top edge, where the range check
  // can then see it.
  const int64_t x = pixel % width, y = pixel / width, m = margin;
  bool fits = true;
  for (int64_t dy = -m; dy <= m; dy++) {
    for (int64_t dx = -m; dx <= m; dx++) {
      const int64_t cx = x + dx, cy = y + dy;
      if (cx < 0 || cy < 0 || cx >= int64_t(width) || cy >= int64_t(height)) {
        fits = false;
        // Skips only the reads, which would fall outside the image; the scan itself goes on.
        continue;
      }
      const int64_t q = cy * int64_t(width) + cx;
      if (mask[q] != 1) fits = false;
      if (confidence[q] < threshold) fits = false;
    }
  }
  return fits;
}

int32_t select_109(const uint8_t* mask, const uint8_t* confidence, uint32_t width, uint32_t height,
                   const uint32_t* pixels, uint32_t point_count, const uint32_t* offsets,
                   const uint32_t* members, uint32_t member_count, uint32_t margin,
                   uint32_t threshold, uint8_t* point_state, uint8_t* selection) {
  if (!selection) return -1;
  std::memset(selection, 0, 14);
  if (!mask || !confidence || !pixels || !offsets || !members || !point_state) return -1;
  if (width < 1 || width > 4096 || height < 1 || height > 4096) return -1;
  if (margin < 1 || margin > 8) return -1;
  if (threshold < 1 || threshold > 255) return -1;
  const uint64_t pixel_count = uint64_t(width) * height;
  if (point_count == 0 || point_count > pixel_count) return -1;
  if (member_count == 0) return -1;
  if (offsets[0] != 0 || offsets[109] != member_count) return -1;
  for (int k = 1; k <= 109; k++)
    if (offsets[k] <= offsets[k - 1] || offsets[k] > member_count) return -1;
  for (uint32_t p = 0; p < point_count; p++)
    if (pixels[p] >= pixel_count) return -1;
  for (uint32_t k = 0; k < member_count; k++)
    if (members[k] >= point_count) return -1;

  std::vector<uint8_t> state(point_count, 0);
  for (uint32_t group = 0; group < 109; group++) {
    bool all_before_fit = true;
    for (uint32_t k = offsets[group]; k < offsets[group + 1]; k++) {
      const uint32_t p = members[k];
      const bool fits = point_fits(mask, confidence, width, height, pixels[p], margin, threshold);
      // This comes before the flag is updated, so the first member that does not fit still gets
      // its 2. For members that fit, fail and fit, this group writes 1, 2 and nothing. A point
      // listed by several groups gets the same verdict again.
      if (all_before_fit) state[p] = fits ? 1 : 2;  // reached by this group
      all_before_fit = all_before_fit && fits;
    }
    if (all_before_fit) selection[group / 8] |= uint8_t(1u << (group % 8));
  }
  std::memcpy(point_state, state.data(), point_count);
  return 0;
}

}  // namespace nailref
