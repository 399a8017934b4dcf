// Plain transcriptions of the three transforms, written for clarity alone.
// Tests, fuzzers and benchmarks hold the library against them byte for byte.
// The limits are written out here, not taken from segrun.h, so that a wrong
// limit in the header shows as a difference.
#pragma once
#include <cstdint>

namespace nailref {

int32_t nv12_rgb(const uint8_t* nv12, uint32_t nv12_size, uint32_t camera_width,
                 uint32_t camera_height, uint32_t row_stride, uint8_t* rgb, uint32_t capacity,
                 uint32_t rgb_width, uint32_t rgb_height);

int32_t probability_mask(const int8_t* quantised, uint32_t count, int32_t zero_point, float scale,
                         uint8_t* mask, uint8_t* confidence, uint32_t capacity);

int32_t mask_to_camera(const uint8_t* mask, const uint8_t* confidence, uint32_t count,
                       uint32_t mask_width, uint32_t mask_height, uint8_t* camera_mask,
                       uint8_t* camera_confidence, uint32_t capacity, uint32_t camera_width,
                       uint32_t camera_height);

}  // namespace nailref
