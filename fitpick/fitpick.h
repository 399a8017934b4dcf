/* libfitpick: which of 109 host-defined point groups lie safely inside a nail
 * mask. Plain C interface; every buffer belongs to the caller, nothing is
 * allocated and no state is kept between calls. */
#ifndef FITPICK_H
#define FITPICK_H

#include <stdint.h>

#if defined(__GNUC__)
#define FITPICK_API __attribute__((visibility("default")))
#else
#define FITPICK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version of this calling interface: the three signatures below, the group
 * table and the 14-byte selection. Always 1. */
FITPICK_API int32_t nail_selection_abi_version(void);

/* Tells whether the first length bytes at mask hold only the values 0 and 1.
 * Returns 1 if so; 0 when mask is null, length is 0 or a byte is 2..255.
 * Reads in order and stops at the first invalid byte; writes nothing. */
FITPICK_API int32_t nail_mask_valid(const uint8_t* mask, uint32_t length);

/* Selects the groups whose every point has a (2 * margin + 1)-pixel square
 * lying wholly inside the image in which every pixel has mask value exactly 1
 * and confidence >= threshold.
 *   mask, confidence: width * height bytes, row-major. width, height: 1..4096.
 *   point_pixels: point_count pixel indices y * width + x, each below
 *   width * height. point_count: 1..width * height.
 *   group_offsets: 110 entries; group i is group_members[group_offsets[i]]
 *   up to but excluding group_members[group_offsets[i + 1]]. Entry 0 is 0,
 *   the entries rise strictly and entry 109 equals member_count.
 *   group_members: member_count point ids, each below point_count.
 *   margin: 1..8. threshold: 1..255.
 *   point_state: point_count bytes, output: per point 0 not judged, 1 fits,
 *   2 does not fit.
 *   selection: 14 bytes, output: group i is bit (i % 8) of byte i / 8, bit 0
 *   the least significant; bits 109..111 are always 0.
 * Returns 0 when all 109 groups were judged; -1 for a bad argument or group
 * table. On -1 the selection is all zero (untouched when selection is null)
 * and point_state is left as it was. */
FITPICK_API int32_t nail_select_109(const uint8_t* mask, const uint8_t* confidence,
                                    uint32_t width, uint32_t height,
                                    const uint32_t* point_pixels,
                                    uint32_t point_count,
                                    const uint32_t* group_offsets,
                                    const uint32_t* group_members,
                                    uint32_t member_count, uint32_t margin,
                                    uint32_t threshold, uint8_t* point_state,
                                    uint8_t* selection);

#ifdef __cplusplus
}
#endif

#endif
