// The plain references as C functions, for the Python tests (ctypes).
#include <cstdint>

#include "reference_pixels.h"
#include "reference_select.h"

extern "C" {

// Forwards each call, argument by argument, to one nailref function and hands its int32_t back
// unchanged, keeping no state and owning no buffer. The extern "C" block gives the functions
// unmangled names, by which ctypes looks them up. ctypes does not see these prototypes, so a
// change to an argument's order or width must be made on the Python side too.
int32_t ref_nv12_rgb(const uint8_t* nv12, uint32_t nv12_size, uint32_t camera_width,
                     uint32_t camera_height, uint32_t row_stride, uint8_t* rgb, uint32_t capacity,
                     uint32_t rgb_width, uint32_t rgb_height) {
  return nailref::nv12_rgb(nv12, nv12_size, camera_width, camera_height, row_stride, rgb, capacity,
                           rgb_width, rgb_height);
}

// scale is a C float: ctypes needs it declared as c_float, for it will not pass a Python float
// without a declared type.
int32_t ref_probability_mask(const int8_t* quantised, uint32_t count, int32_t zero_point,
                             float scale, uint8_t* mask, uint8_t* confidence, uint32_t capacity) {
  return nailref::probability_mask(quantised, count, zero_point, scale, mask, confidence, capacity);
}

int32_t ref_mask_to_camera(const uint8_t* mask, const uint8_t* confidence, uint32_t count,
                           uint32_t mask_width, uint32_t mask_height, uint8_t* camera_mask,
                           uint8_t* camera_confidence, uint32_t capacity, uint32_t camera_width,
                           uint32_t camera_height) {
  return nailref::mask_to_camera(mask, confidence, count, mask_width, mask_height, camera_mask,
                                 camera_confidence, capacity, camera_width, camera_height);
}

// The parameters are those of nail_select_109 in the same order, so one argument list serves both
// and their outputs can be compared.
int32_t ref_select_109(const uint8_t* mask, const uint8_t* confidence, uint32_t width,
                       uint32_t height, const uint32_t* point_pixels, uint32_t point_count,
                       const uint32_t* group_offsets, const uint32_t* group_members,
                       uint32_t member_count, uint32_t margin, uint32_t threshold,
                       uint8_t* point_state, uint8_t* selection) {
  return nailref::select_109(mask, confidence, width, height, point_pixels, point_count,
                             group_offsets, group_members, member_count, margin, threshold,
                             point_state, selection);
}

}  // extern "C"
