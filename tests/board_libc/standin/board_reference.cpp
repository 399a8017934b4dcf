// C calls over the project's reference (tests/reference) and the stand-in's
// model builder, for the checks built on the board's C library.
#include "board_reference.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "model_image.h"
#include "reference_pixels.h"
#include "reference_select.h"

// C linkage gives these wrappers unmangled names, so C callers can link to them, and default
// visibility keeps them exported even when the library is built with hidden symbols.
#define BOARD_API extern "C" __attribute__((visibility("default")))

// Passes its arguments on unchanged and returns the reference's own code. Many neighbouring
// parameters share the type uint32_t, so a swapped pair would still compile; the order must be
// kept in step with nailref by hand.
BOARD_API int32_t board_ref_nv12_rgb(const uint8_t* nv12, uint32_t nv12_size, uint32_t cw,
                                     uint32_t ch, uint32_t stride, uint8_t* rgb, uint32_t capacity,
                                     uint32_t rw, uint32_t rh) {
  return nailref::nv12_rgb(nv12, nv12_size, cw, ch, stride, rgb, capacity, rw, rh);
}

BOARD_API int32_t board_ref_probability_mask(const int8_t* q, uint32_t count, int32_t zp,
                                             float scale, uint8_t* mask, uint8_t* confidence,
                                             uint32_t capacity) {
  return nailref::probability_mask(q, count, zp, scale, mask, confidence, capacity);
}

BOARD_API int32_t board_ref_mask_to_camera(const uint8_t* mask, const uint8_t* confidence,
                                           uint32_t count, uint32_t mw, uint32_t mh,
                                           uint8_t* camera_mask, uint8_t* camera_confidence,
                                           uint32_t capacity, uint32_t cw, uint32_t ch) {
  return nailref::mask_to_camera(mask, confidence, count, mw, mh, camera_mask, camera_confidence,
                                 capacity, cw, ch);
}

BOARD_API int32_t board_ref_select_109(const uint8_t* mask, const uint8_t* confidence,
                                       uint32_t width, uint32_t height, const uint32_t* pixels,
                                       uint32_t point_count, const uint32_t* offsets,
                                       const uint32_t* members, uint32_t member_count,
                                       uint32_t margin, uint32_t threshold, uint8_t* point_state,
                                       uint8_t* selection) {
  return nailref::select_109(mask, confidence, width, height, pixels, point_count, offsets, members,
                             member_count, margin, threshold, point_state, selection);
}

// Returns the number of bytes written to image, or 0 when capacity is too small. The image is
// built in a local vector first, so in the second case the caller's buffer stays untouched.
BOARD_API uint32_t board_ref_model_image(uint32_t iw, uint32_t ih, uint32_t ow, uint32_t oh,
                                         uint32_t fail_point, uint32_t fail_kind,
                                         uint32_t fail_occurrence, int32_t fail_code,
                                         uint8_t* image, uint32_t capacity) {
  rknn_standin::ModelDescription desc = rknn_standin::valid_model(iw, ih, 0, ow, oh);
  // The casts accept any number, so the caller must pass values that match the enumerators of
  // FailPoint and FailKind.
  desc.failure.point = static_cast<rknn_standin::FailPoint>(fail_point);
  desc.failure.kind = static_cast<rknn_standin::FailKind>(fail_kind);
  desc.failure.occurrence = fail_occurrence;
  desc.failure.code = fail_code;
  const std::vector<uint8_t> bytes = rknn_standin::build_model_image(desc);
  if (bytes.size() > capacity) return 0;
  std::memcpy(image, bytes.data(), bytes.size());
  return static_cast<uint32_t>(bytes.size());
}

// The sample rule of the stand-in (FORMAT.md): output cell (r, c) is the
// green byte of input pixel (c * iw / ow, r * ih / oh) minus 128.
BOARD_API int32_t board_ref_sample_frame(uint32_t iw, uint32_t ih, uint32_t ow, uint32_t oh,
                                         const uint8_t* nv12, uint32_t nv12_size, uint32_t cw,
                                         uint32_t ch, uint32_t stride, uint8_t* camera_mask,
                                         uint8_t* camera_confidence) {
  // Built with the same valid_model arguments as in board_ref_model_image, so channel, bias, zero
  // point and scale are the defaults that an image of these sizes also carries.
  const rknn_standin::ModelDescription desc = rknn_standin::valid_model(iw, ih, 0, ow, oh);
  // Widening iw first makes the whole product size_t, so it does not wrap at 32 bits.
  std::vector<uint8_t> rgb(size_t{iw} * ih * 3);
  if (nailref::nv12_rgb(nv12, nv12_size, cw, ch, stride, rgb.data(),
                        static_cast<uint32_t>(rgb.size()), iw, ih) != 0)
    return -1;
  std::vector<int8_t> output(size_t{ow} * oh);
  for (uint32_t r = 0; r < oh; ++r)
    for (uint32_t c = 0; c < ow; ++c) {
      // Integer division rounds down: with iw = 64 and ow = 32, cell c = 5 reads x = 10, and the
      // last cell, 31, reads x = 62. Because c < ow, x stays below iw, provided c * iw fits in 32
      // bits; rows work the same way.
      const uint32_t y = r * ih / oh, x = c * iw / ow;
      const int32_t value =
          rgb[(size_t{y} * iw + x) * 3 + desc.run.sample_channel] + desc.run.sample_bias;
      // Clamping before the narrowing cast makes values saturate instead of wrap: a byte of 200
      // with a bias of 0 becomes 127, not -56.
      output[size_t{r} * ow + c] = static_cast<int8_t>(std::clamp(value, -128, 127));
    }
  std::vector<uint8_t> mask(output.size()), confidence(output.size());
  const uint32_t cells = static_cast<uint32_t>(output.size());
  if (nailref::probability_mask(output.data(), cells, desc.output.zp, desc.output.scale,
                                mask.data(), confidence.data(), cells) != 0)
    return -1;
  // Takes the model-sized mask back to camera size. Whatever code a step fails with, the caller
  // sees only -1, so it cannot tell which step refused.
  return nailref::mask_to_camera(mask.data(), confidence.data(), cells, ow, oh, camera_mask,
                                 camera_confidence, cw * ch, cw, ch) == 0
             ? 0
             : -1;
}
