// Packed RGB to NV12, the inverse direction of what libsegrun reads: BT.601
// limited range (luma 16..235, chroma 16..240), chroma from the average of
// each 2 x 2 pixel block.
#pragma once

#include <cstdint>
#include <vector>

namespace nailscope {

// rgb holds width x height packed R, G, B pixels; width and height are even.
// Fills *nv12 with row_stride * height * 3 / 2 bytes; the bytes from width up
// to row_stride in every row of both planes are set to padding_byte.
void rgb_to_nv12(const uint8_t* rgb, uint32_t width, uint32_t height, uint32_t row_stride,
                 uint8_t padding_byte, std::vector<uint8_t>* nv12);

}  // namespace nailscope
