/*
 * Three stages on caller-owned buffers: nv12_rgb samples a camera frame and converts it to RGB,
 * probability_mask turns quantised values into a 0/1 mask with a confidence byte, and
 * mask_to_camera carries such a pair over to camera size. They share no state. A negative result
 * is returned before the first output byte is written, so the outputs then keep their old
 * contents.
 */
#include "reference_pixels.h"

#include <cmath>
#include <vector>

namespace nailref {
namespace {

uint8_t to_byte(int32_t s) {
  // Adding 128 rounds to the nearest multiple of 256: 127 gives 0 and 128 gives 1. Negative sums
  // leave first, so the division only sees values it rounds down.
  if (s < 0) return 0;
  int32_t v = (s + 128) / 256;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// Sampled source indices for a target axis, by accumulated double positions.
// An empty result means the guard fired.
std::vector<uint32_t> sample_axis(uint32_t source, uint32_t target) {
  std::vector<uint32_t> out;
  double step = double(source) / double(target);
  // Starting half a step in samples the middle of each interval: source 4 and target 2 give step
  // 2, positions 1 and 3.
  double pos = step * 0.5;
  for (uint32_t i = 0; i < target; i++) {
    uint32_t index = uint32_t(pos);
    if (index >= source) return {};
    out.push_back(index);
    pos = pos + step;
  }
  return out;
}

}  // namespace

int32_t nv12_rgb(const uint8_t* nv12, uint32_t nv12_size, uint32_t cw, uint32_t ch, uint32_t stride,
                 uint8_t* rgb, uint32_t capacity, uint32_t rw, uint32_t rh) {
  if (!rgb || !nv12) return -1;
  if (cw < 2 || cw > 4096 || ch < 2 || ch > 4096) return -1;
  if (cw % 2 || ch % 2) return -1;
  if (stride > 16384 || cw > stride) return -1;
  if (rw < 1 || rw > 4096 || rh < 1 || rh > 4096) return -1;
  // With ch even the chroma plane is exactly half the luma plane. The largest sum, 16384 * 4096 *
  // 3 / 2, still fits 32 bits.
  if (stride * ch + (stride * ch) / 2 > nv12_size) return -2;
  if (rw * rh * 3 > capacity) return -2;
  std::vector<uint32_t> cols = sample_axis(cw, rw);
  if (cols.empty()) return -2;
  std::vector<uint32_t> rows = sample_axis(ch, rh);
  if (rows.empty()) return -2;  // not reachable with accepted arguments
  for (uint32_t j = 0; j < rh; j++) {
    for (uint32_t i = 0; i < rw; i++) {
      uint32_t x = cols[i], y = rows[j];
      int32_t Y = nv12[y * stride + x];
      // A U, V pair serves a 2 x 2 block of pixels, so x is rounded down to even: columns 4 and 5
      // both read bytes 4 and 5 of the chroma row.
      uint32_t uv = stride * ch + (y / 2) * stride + (x - x % 2);
      int32_t U = nv12[uv], V = nv12[uv + 1];
      int32_t C = Y - 16 < 0 ? 0 : Y - 16, D = U - 128, E = V - 128;
      uint8_t* px = rgb + (j * rw + i) * 3;
      px[0] = to_byte(298 * C + 409 * E);
      px[1] = to_byte(298 * C - 100 * D - 208 * E);
      px[2] = to_byte(298 * C + 516 * D);
    }
  }
  return 0;
}

int32_t probability_mask(const int8_t* q, uint32_t count, int32_t zp, float scale, uint8_t* mask,
                         uint8_t* conf, uint32_t capacity) {
  if (!mask || !q) return -1;
  if (!conf || count == 0 || count > 16777216u) return -1;
  if (count > capacity) return -1;
  if (!std::isfinite(scale)) return -1;
  if (!(scale > 0.0f)) return -1;
  if (zp < -128 || zp > 127) return -1;
  // A full checking pass comes first, so that one bad value at the end does not leave a
  // half-written mask behind.
  for (uint32_t i = 0; i < count; i++) {
    float p = float(int32_t(q[i]) - zp) * scale;
    if (!std::isfinite(p) || p < 0.0f || p > 1.0f) return -2;
  }
  for (uint32_t i = 0; i < count; i++) {
    float p = float(int32_t(q[i]) - zp) * scale;
    mask[i] = p >= 0.5f;
    float c = p * 255.0f;
    conf[i] = uint8_t(std::trunc(c));
  }
  return 0;
}

int32_t mask_to_camera(const uint8_t* mask, const uint8_t* conf, uint32_t count, uint32_t mw,
                       uint32_t mh, uint8_t* cmask, uint8_t* cconf, uint32_t capacity, uint32_t cw,
                       uint32_t ch) {
  if (!mask || !conf || !cmask || !cconf) return -1;
  if (mw == 0 || mw > 4096 || mh == 0 || mh > 4096) return -1;
  if (cw == 0 || cw > 4096 || ch == 0 || ch > 4096) return -1;
  if (count != mw * mh) return -1;
  if (cw * ch > capacity) return -1;
  for (uint32_t i = 0; i < count; i++)
    if (mask[i] != 0 && mask[i] != 1) return -2;
  for (uint32_t y = 0; y < ch; y++) {
    // The start is rounded down and the end up, so a camera row takes in all mask rows it touches,
    // at least one. With mh 2 and ch 3, row 1 covers mask rows 0 and 1.
    uint32_t y0 = y * mh / ch, y1 = ((y + 1) * mh + ch - 1) / ch;
    for (uint32_t x = 0; x < cw; x++) {
      uint32_t x0 = x * mw / cw, x1 = ((x + 1) * mw + cw - 1) / cw;
      int all = 1, low = 255;
      for (uint32_t r = y0; r < y1; r++)
        for (uint32_t c = x0; c < x1; c++) {
          all = all && mask[r * mw + c] == 1;
          if (conf[r * mw + c] < low) low = conf[r * mw + c];
        }
      cmask[y * cw + x] = uint8_t(all);
      // The lowest confidence covered counts only if the whole patch is mask 1; a single 0 in it
      // makes both outputs 0.
      cconf[y * cw + x] = uint8_t(all ? low : 0);
    }
  }
  return 0;
}

}  // namespace nailref
