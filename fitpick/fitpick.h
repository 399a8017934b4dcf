/* libfitpick: which of 109 host-defined point groups lie safely inside a nail
 * mask. Plain C interface; every buffer belongs to the caller, nothing is
 * allocated and no state is kept between calls.
 *
 * How nail_select_109 judges, which is what a host's group table relies on:
 *   - A point fits when its (2 * margin + 1)-pixel square lies wholly inside
 *     the image and every pixel of it has mask value exactly 1 (0 and 2..255
 *     count as background; the mask is not checked) and confidence
 *     >= threshold. A group is selected when every one of its points fits.
 *   - Groups are taken in order 0..108, the points of each in table order. A
 *     group stops at its first point that does not fit: the group is not
 *     selected and its later points are not looked at. A point that every
 *     group holding it lists after a point that does not fit is therefore
 *     never judged, and keeps NAIL_POINT_NOT_JUDGED in point_state.
 *   - Each point is judged at most once per call: a point shared by several
 *     groups, or listed twice in one, gets one verdict, which every group
 *     holding it reads. The selection does not depend on the order of the
 *     groups; which points stay unjudged does.
 *
 * Threads: the library keeps no global or static data and takes no lock.
 * Every call may run on any thread at any time; calls running at once may
 * share their read-only inputs (mask, confidence, the group table), but each
 * needs its own point_state and selection. */
#ifndef FITPICK_H
#define FITPICK_H

#include <stdint.h>

/* Version of this library and header (also in its pkg-config file and CMake
 * package). FITPICK_VERSION is MAJOR * 10000 + MINOR * 100 + PATCH, for #if. */
#define FITPICK_VERSION_MAJOR 1
#define FITPICK_VERSION_MINOR 0
#define FITPICK_VERSION_PATCH 0
#define FITPICK_VERSION 10000
#define FITPICK_VERSION_STRING "1.0.0"

/* What nail_selection_abi_version returns for this header's interface. */
#define NAIL_SELECTION_ABI_VERSION 1

/* The fixed sizes of the group table and the selection. */
#define NAIL_GROUP_COUNT 109        /* groups 0..108 */
#define NAIL_GROUP_OFFSET_COUNT 110 /* entries of group_offsets */
#define NAIL_SELECTION_BYTES 14     /* bytes of selection: 109 bits, 3 always 0 */

/* The limits nail_select_109 accepts. The grid's are also in segrun.h, with
 * the same values. */
#define NAIL_GRID_MAX_SIDE 4096       /* width and height: 1..4096 */
#define NAIL_GRID_MAX_PIXELS 16777216 /* 4096 * 4096 */
#define NAIL_MARGIN_MIN 1
#define NAIL_MARGIN_MAX 8
#define NAIL_THRESHOLD_MIN 1
#define NAIL_THRESHOLD_MAX 255

/* The verdicts in point_state. */
#define NAIL_POINT_NOT_JUDGED 0
#define NAIL_POINT_FITS 1
#define NAIL_POINT_DOES_NOT_FIT 2

#if defined(__GNUC__)
#define FITPICK_API __attribute__((visibility("default")))
#else
#define FITPICK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version of this calling interface: the three signatures below, the group
 * table and the 14-byte selection. Always 1 (NAIL_SELECTION_ABI_VERSION); a
 * host compares the two once, at start-up, to catch a library of another
 * interface. Threads: any.
 * Stack: at most 64 bytes. */
FITPICK_API int32_t nail_selection_abi_version(void);

/* Tells whether the first length bytes at mask hold only the values 0 and 1.
 * Returns 1 if so; 0 when mask is null, length is 0 or a byte is 2..255.
 * Reads in order and stops at the first invalid byte; writes nothing.
 * A mask from a successful nail_session_frame is valid by construction and
 * needs no check: this is for masks from elsewhere (a file, another
 * producer, the host's own processing). It reads every byte one by one, and
 * on a camera-size mask costs more than nail_select_109 itself.
 * Threads: any; it only reads.
 * Stack: at most 64 bytes. */
FITPICK_API int32_t nail_mask_valid(const uint8_t* mask, uint32_t length);

/* Selects the groups whose every point has a (2 * margin + 1)-pixel square
 * lying wholly inside the image in which every pixel has mask value exactly 1
 * and confidence >= threshold.
 *   mask, confidence: width * height bytes, row-major. width, height: 1..4096.
 *   point_pixels: point_count pixel indices y * width + x, each below
 *   width * height. point_count: 1..width * height.
 *   group_offsets: NAIL_GROUP_OFFSET_COUNT (110) entries; group i is
 *   group_members[group_offsets[i]]
 *   up to but excluding group_members[group_offsets[i + 1]]. Entry 0 is 0,
 *   the entries rise strictly and entry 109 equals member_count.
 *   group_members: member_count point ids, each below point_count.
 *   margin: 1..8. threshold: 1..255.
 *   point_state: point_count bytes, output: per point NAIL_POINT_NOT_JUDGED
 *   (0), NAIL_POINT_FITS (1) or NAIL_POINT_DOES_NOT_FIT (2); cleared at the
 *   start of every call's judging.
 *   selection: NAIL_SELECTION_BYTES (14) bytes, output: group i is bit
 *   (i % 8) of byte i / 8, bit 0 the least significant; bits 109..111 are
 *   always 0.
 * Returns 0 when all 109 groups were judged; -1 for a bad argument or group
 * table. On -1 the selection is all zero (untouched when selection is null)
 * and point_state is left as it was.
 * Threads: any, concurrently with shared inputs but distinct point_state and
 * selection.
 * Stack: at most 512 bytes, plus what memset uses. */
FITPICK_API int32_t nail_select_109(const uint8_t* mask, const uint8_t* confidence, uint32_t width,
                                    uint32_t height, const uint32_t* point_pixels,
                                    uint32_t point_count, const uint32_t* group_offsets,
                                    const uint32_t* group_members, uint32_t member_count,
                                    uint32_t margin, uint32_t threshold, uint8_t* point_state,
                                    uint8_t* selection);

#ifdef __cplusplus
}
#endif

#endif
