// nail_nv12_rgb against the reference conversion: result code, every byte of
// the target buffer (including the bytes past the image, which must keep
// their sentinel) and no access outside the stated frame or target bytes.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "fuzz_input.h"
#include "guarded_buffer.h"
#include "oracle_check.h"
#include "reference_pixels.h"
#include "segrun.h"

namespace {

// Largest buffer a fuzz input may ask for; with 4096 x 2 frames and 4096 x 1
// targets every limit is reached well below it.
constexpr uint32_t kBudget = 1u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static nailfuzz::Slot frame_slot(nailfuzz::room(2 * kBudget + 128));
  static nailfuzz::Slot rgb_slot(nailfuzz::room(kBudget + 128));
  FuzzedDataProvider in(data, size);

  const uint8_t sentinel = in.ConsumeIntegral<uint8_t>();
  const uint32_t seed = in.ConsumeIntegral<uint32_t>();
  const uint32_t camera_width =
      nailfuzz::draw_size(in, 96, NAIL_GRID_MAX_SIDE,
                          {2, NAIL_GRID_MAX_SIDE, 0, 1, 3, NAIL_GRID_MAX_SIDE + 1,
                           NAIL_GRID_MAX_SIDE + 2, 0xFFFFFFFEu});
  uint32_t camera_height =
      nailfuzz::draw_size(in, 96, NAIL_GRID_MAX_SIDE,
                          {2, NAIL_GRID_MAX_SIDE, 0, 1, 3, NAIL_GRID_MAX_SIDE + 1,
                           NAIL_GRID_MAX_SIDE + 2, 0x80000000u});
  uint32_t row_stride = camera_width;
  switch (in.ConsumeIntegralInRange<uint32_t>(0, 7)) {
    case 0:
    case 1: break;
    case 5: row_stride = camera_width - 1; break;
    case 6:
      row_stride = in.ConsumeBool() ? NAIL_NV12_MAX_ROW_STRIDE : NAIL_NV12_MAX_ROW_STRIDE + 1;
      break;
    case 7: row_stride = in.ConsumeIntegral<uint32_t>(); break;
    default: row_stride = camera_width + in.ConsumeIntegralInRange<uint32_t>(1, 80);
  }
  camera_height = nailfuzz::fit_budget(row_stride, camera_height, kBudget);

  uint32_t rgb_width, rgb_height;
  switch (in.ConsumeIntegralInRange<uint32_t>(0, 7)) {
    case 0:
      rgb_width = camera_width;
      rgb_height = camera_height;
      break;
    case 1:
      rgb_width = camera_width / 2;
      rgb_height = camera_height / 2;
      break;
    default:
      rgb_width = nailfuzz::draw_size(in, 300, NAIL_GRID_MAX_SIDE,
                                      {1, NAIL_GRID_MAX_SIDE, 0, NAIL_GRID_MAX_SIDE + 1, 2, 7});
      rgb_height = nailfuzz::draw_size(in, 300, NAIL_GRID_MAX_SIDE,
                                       {1, NAIL_GRID_MAX_SIDE, 0, NAIL_GRID_MAX_SIDE + 1, 2, 7});
  }
  rgb_height = nailfuzz::fit_budget(rgb_width * 3, rgb_height, kBudget);

  // Only a plausible geometry gets a frame of its stated size; for the rest
  // any small buffer does, since the call must refuse before reading it.
  const uint64_t luma = uint64_t{row_stride} * camera_height;
  const uint64_t frame_need = luma + luma / 2;
  const uint32_t nv12_size =
      nailfuzz::draw_length(in, frame_need <= 2 * kBudget ? static_cast<uint32_t>(frame_need) : 64);
  const uint64_t rgb_need = uint64_t{rgb_width} * rgb_height * 3;
  const uint32_t capacity =
      nailfuzz::draw_length(in, rgb_need <= kBudget ? static_cast<uint32_t>(rgb_need) : 64);
  const uint8_t nulls = in.ConsumeIntegral<uint8_t>();
  const std::vector<uint8_t> pool = in.ConsumeRemainingBytes<uint8_t>();

  uint8_t* nv12 = frame_slot.place(nv12_size, 0, 0x3C);
  nailfuzz::fill_content(nv12, nv12_size, pool, seed);
  frame_slot.seal();
  uint8_t* rgb = rgb_slot.place(capacity, sentinel, static_cast<uint8_t>(~sentinel));
  // One byte more than the buffer, so that data() is never null.
  std::vector<uint8_t> expected(capacity + 1, sentinel);
  const uint8_t* nv12_arg = nulls == 1 || nulls == 3 ? nullptr : nv12;
  uint8_t* rgb_arg = nulls == 2 || nulls == 3 ? nullptr : rgb;

  char context[256];
  std::snprintf(context, sizeof context,
                "nail_nv12_rgb(%s, %" PRIu32 ", %" PRIu32 ", %" PRIu32 ", %" PRIu32 ", %s, %" PRIu32
                ", %" PRIu32 ", %" PRIu32 ")",
                nv12_arg ? "frame" : "NULL", nv12_size, camera_width, camera_height, row_stride,
                rgb_arg ? "rgb" : "NULL", capacity, rgb_width, rgb_height);

  const int32_t got = nail_nv12_rgb(nv12_arg, nv12_size, camera_width, camera_height, row_stride,
                                    rgb_arg, capacity, rgb_width, rgb_height);
  const int32_t want =
      nailref::nv12_rgb(nv12_arg, nv12_size, camera_width, camera_height, row_stride,
                        rgb_arg ? expected.data() : nullptr, capacity, rgb_width, rgb_height);
  nailfuzz::expect_result(got, want, context);
  nailfuzz::expect_bytes("rgb", rgb_slot, expected.data(), context);
  return 0;
}
