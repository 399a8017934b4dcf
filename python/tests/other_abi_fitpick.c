/* libfitpick's three exports with another interface version (2), for the
 * test that the package refuses such a library. */
#include <stdint.h>

/* Answers each call with a constant and reads or writes none of the buffers it is given, so it can
   be loaded and called with no real data. A caller that goes on past the version gets 0 for a mask
   and -1 for a selection, with point_state and selection left as they were. */
int32_t nail_selection_abi_version(void) { return 2; }

int32_t nail_mask_valid(const uint8_t* mask, uint32_t length) {
  (void)mask;
  (void)length;
  return 0;
}

int32_t nail_select_109(const uint8_t* mask, const uint8_t* confidence, uint32_t width,
                        uint32_t height, const uint32_t* point_pixels, uint32_t point_count,
                        const uint32_t* group_offsets, const uint32_t* group_members,
                        uint32_t member_count, uint32_t margin, uint32_t threshold,
                        uint8_t* point_state, uint8_t* selection) {
  (void)mask, (void)confidence, (void)width, (void)height, (void)point_pixels, (void)point_count;
  (void)group_offsets, (void)group_members, (void)member_count, (void)margin, (void)threshold;
  (void)point_state, (void)selection;
  return -1;
}
