// nail_mask_to_camera against the reference: result code and every byte of
// both camera buffers, past-the-grid bytes and failed calls included.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "fuzz_input.h"
#include "guarded_buffer.h"
#include "oracle_check.h"
#include "reference_pixels.h"
#include "segrun.h"

namespace {

// Both grids are fitted to this many pixels and all four slots are sized from it, so raising it
// enlarges the buffers too. 65536 is, for example, a 256 x 256 grid.
constexpr uint32_t kBudget = 1u << 16;

// Mostly valid masks: either the low bit of each byte, or mostly marked, so
// that camera pixels whose rectangles span several cells still come out
// marked.
NAILFUZZ_UNTRACED void make_mask(uint8_t* mask, uint32_t n, bool low_bit) {
  // The result is only ever 0 or 1. With low_bit, 0x3C gives 0 and 0x3D gives 1; otherwise 0..223
  // give 1 and 224..255 give 0, so 7 of 8 byte values count as marked.
  for (uint32_t i = 0; i < n; ++i) mask[i] = low_bit ? (mask[i] & 1u) : (mask[i] < 224 ? 1 : 0);
}

}  // namespace

// The order of the draws is the input format: moving, adding or removing one changes what every
// saved input means. The pool takes all remaining bytes, so it has to be drawn last.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The slots are static, so they are built once per process and reused; each input has to place
  // its buffers afresh.
  static nailfuzz::Slot mask_slot(nailfuzz::room(kBudget + 128));
  static nailfuzz::Slot confidence_slot(nailfuzz::room(kBudget + 128));
  static nailfuzz::Slot camera_mask_slot(nailfuzz::room(kBudget + 128));
  static nailfuzz::Slot camera_confidence_slot(nailfuzz::room(kBudget + 128));
  FuzzedDataProvider in(data, size);

  const uint8_t sentinel = in.ConsumeIntegral<uint8_t>();
  const uint32_t seed = in.ConsumeIntegral<uint32_t>();
  const uint32_t mask_width = nailfuzz::draw_size(
      in, 64, NAIL_GRID_MAX_SIDE, {1, NAIL_GRID_MAX_SIDE, 0, NAIL_GRID_MAX_SIDE + 1, 2, 3});
  uint32_t mask_height = nailfuzz::draw_size(
      in, 64, NAIL_GRID_MAX_SIDE, {1, NAIL_GRID_MAX_SIDE, 0, NAIL_GRID_MAX_SIDE + 1, 2, 3});
  // The height is fitted before it is used below, both for the length drawn from the pixel count
  // and as one of the camera height's special values.
  mask_height = nailfuzz::fit_budget(mask_width, mask_height, kBudget);
  const uint32_t camera_width = nailfuzz::draw_size(
      in, 300, NAIL_GRID_MAX_SIDE,
      {1, NAIL_GRID_MAX_SIDE, 0, NAIL_GRID_MAX_SIDE + 1, mask_width, 2 * mask_width});
  uint32_t camera_height =
      nailfuzz::draw_size(in, 300, NAIL_GRID_MAX_SIDE,
                          {1, NAIL_GRID_MAX_SIDE, 0, NAIL_GRID_MAX_SIDE + 1, mask_height, 3});
  camera_height = nailfuzz::fit_budget(camera_width, camera_height, kBudget);
  const uint32_t count = nailfuzz::draw_length(in, mask_width * mask_height);
  const uint32_t capacity = nailfuzz::draw_length(in, camera_width * camera_height);
  // Mode 0 keeps low bits, 1 and 2 give mostly marked masks, and 3 leaves the raw bytes, which may
  // be neither 0 nor 1.
  const uint32_t mask_mode = in.ConsumeIntegralInRange<uint32_t>(0, 3);
  const bool inject = in.ConsumeIntegralInRange<uint32_t>(0, 3) == 3;
  const uint32_t inject_at = in.ConsumeIntegral<uint32_t>();
  const uint8_t inject_value = in.ConsumeIntegral<uint8_t>();
  const uint8_t nulls = in.ConsumeIntegral<uint8_t>();
  const std::vector<uint8_t> pool = in.ConsumeRemainingBytes<uint8_t>();

  uint8_t* mask = mask_slot.place(count, 0, 0x3C);
  nailfuzz::fill_content(mask, count, pool, seed);
  if (mask_mode != 3) make_mask(mask, count, mask_mode == 0);
  // This comes after make_mask, which would otherwise turn the injected value back into 0 or 1.
  // The count test avoids a modulo by zero; with count 4, inject_at 10 hits index 2.
  if (inject && count != 0) mask[inject_at % count] = inject_value;
  mask_slot.seal();
  uint8_t* confidence = confidence_slot.place(count, 0, 0x3C);
  // The changed seed keeps the confidence fill from starting at the same seed as the mask's.
  nailfuzz::fill_content(confidence, count, {}, seed ^ 0x5bd1e995u);
  confidence_slot.seal();

  uint8_t* camera_mask =
      camera_mask_slot.place(capacity, sentinel, static_cast<uint8_t>(~sentinel));
  uint8_t* camera_confidence =
      camera_confidence_slot.place(capacity, static_cast<uint8_t>(sentinel ^ 1), sentinel);
  // One byte more than the buffer, so that data() is never null.
  std::vector<uint8_t> want_mask(capacity + 1, sentinel);
  // Each expected buffer must start with the same byte as its slot, or bytes that neither side
  // writes would compare as different.
  std::vector<uint8_t> want_confidence(capacity + 1, static_cast<uint8_t>(sentinel ^ 1));
  // Values 1 to 4 each null one pointer, the rest none, so a call never has two nulls: 33 gives 1,
  // a null mask.
  const uint32_t which_null = nulls % 32;

  char context[256];
  std::snprintf(context, sizeof context,
                "nail_mask_to_camera(%s, %s, %" PRIu32 ", %" PRIu32 ", %" PRIu32
                ", %s, %s, %" PRIu32 ", %" PRIu32 ", %" PRIu32 ")",
                which_null == 1 ? "NULL" : "mask", which_null == 2 ? "NULL" : "confidence", count,
                mask_width, mask_height, which_null == 3 ? "NULL" : "camera_mask",
                which_null == 4 ? "NULL" : "camera_confidence", capacity, camera_width,
                camera_height);

  const int32_t got = nail_mask_to_camera(
      which_null == 1 ? nullptr : mask, which_null == 2 ? nullptr : confidence, count, mask_width,
      mask_height, which_null == 3 ? nullptr : camera_mask,
      which_null == 4 ? nullptr : camera_confidence, capacity, camera_width, camera_height);
  const int32_t want = nailref::mask_to_camera(
      which_null == 1 ? nullptr : mask, which_null == 2 ? nullptr : confidence, count, mask_width,
      mask_height, which_null == 3 ? nullptr : want_mask.data(),
      which_null == 4 ? nullptr : want_confidence.data(), capacity, camera_width, camera_height);
  nailfuzz::expect_result(got, want, context);
  nailfuzz::expect_bytes("camera_mask", camera_mask_slot, want_mask.data(), context);
  nailfuzz::expect_bytes("camera_confidence", camera_confidence_slot, want_confidence.data(),
                         context);
  return 0;
}
