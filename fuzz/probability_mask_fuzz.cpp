// nail_probability_mask against the reference: result code and every byte of
// both outputs, whose bytes past `count` and whose whole contents on failure
// must keep their sentinel.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "fuzz_input.h"
#include "guarded_buffer.h"
#include "oracle_check.h"
#include "reference_pixels.h"
#include "segrun.h"

namespace {

constexpr uint32_t kBudget = 1u << 16;
constexpr uint32_t kMaxCount = NAIL_GRID_MAX_PIXELS;

float draw_scale(FuzzedDataProvider& in) {
  static const float kEdges[] = {1.0f / 256,
                                 1.0f / 128,
                                 1.0f / 255,
                                 1.0f,
                                 0.0f,
                                 -0.0f,
                                 -1.0f,
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::min(),
                                 std::numeric_limits<float>::max(),
                                 std::nextafter(1.0f / 255, 1.0f),
                                 std::nextafter(1.0f / 128, 1.0f)};
  switch (in.ConsumeIntegralInRange<uint32_t>(0, 3)) {
    case 0: return kEdges[in.ConsumeIntegralInRange<size_t>(0, std::size(kEdges) - 1)];
    case 1: {
      const uint32_t bits = in.ConsumeIntegral<uint32_t>();
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    }
    default: return 1.0f / static_cast<float>(in.ConsumeIntegralInRange<uint32_t>(1, 300));
  }
}

// Largest difference q - zero_point whose probability stays within 0..1.
NAILFUZZ_UNTRACED int32_t largest_valid_step(float scale) {
  int32_t d = 0;
  while (d < 255 && static_cast<float>(d + 1) * scale <= 1.0f) ++d;
  return d;
}

// Maps every byte to a value whose probability lies within 0..1, so that the
// output pass is reached.
NAILFUZZ_UNTRACED void keep_in_range(uint8_t* values, uint32_t n, int32_t zero_point,
                                     int32_t step) {
  for (uint32_t i = 0; i < n; ++i) {
    int32_t q = zero_point + values[i] % (step + 1);
    if (q > 127) q = 127;
    values[i] = static_cast<uint8_t>(static_cast<int8_t>(q));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static nailfuzz::Slot input_slot(nailfuzz::room(kBudget + 128));
  static nailfuzz::Slot mask_slot(nailfuzz::room(kBudget + 128));
  static nailfuzz::Slot confidence_slot(nailfuzz::room(kBudget + 128));
  FuzzedDataProvider in(data, size);

  const uint8_t sentinel = in.ConsumeIntegral<uint8_t>();
  const uint32_t seed = in.ConsumeIntegral<uint32_t>();
  // Accepted counts stay within the budget (the full 4096 x 4096 is a unit
  // test: too slow to come up here); the refused ones beyond the limit are
  // cheap and do.
  const uint32_t count =
      nailfuzz::draw_size(in, 2000, kBudget, {1, 0, 2, kMaxCount + 1, 0xFFFFFFFFu});
  const uint32_t capacity = nailfuzz::draw_length(in, count);
  int32_t zero_point = in.ConsumeIntegralInRange<int32_t>(-128, 127);
  switch (in.ConsumeIntegralInRange<uint32_t>(0, 15)) {
    case 12: zero_point = -129; break;
    case 13: zero_point = 128; break;
    case 14: zero_point = in.ConsumeIntegral<int32_t>(); break;
    case 15: zero_point = -128; break;
    default: break;
  }
  const float scale = draw_scale(in);
  const uint32_t content_mode = in.ConsumeIntegralInRange<uint32_t>(0, 3);
  const bool inject = in.ConsumeIntegralInRange<uint32_t>(0, 3) == 3;
  const uint32_t inject_at = in.ConsumeIntegral<uint32_t>();
  const uint8_t inject_value = in.ConsumeIntegral<uint8_t>();
  const uint8_t nulls = in.ConsumeIntegral<uint8_t>();
  const std::vector<uint8_t> pool = in.ConsumeRemainingBytes<uint8_t>();

  // Buffers back the stated sizes whenever the call may accept them. When it
  // must refuse them, small buffers do: a wrongful access runs off their end.
  const bool may_accept = count >= 1 && count <= kMaxCount && count <= capacity;
  const uint32_t values = may_accept ? count : std::min<uint32_t>(count, 64);
  uint8_t* raw = input_slot.place(values, 0, 0x3C);
  nailfuzz::fill_content(raw, values, pool, seed);
  if (content_mode != 3 && std::isfinite(scale) && scale > 0 && zero_point >= -128 &&
      zero_point <= 127)
    keep_in_range(raw, values, zero_point, largest_valid_step(scale));
  if (inject && values != 0) raw[inject_at % values] = inject_value;
  input_slot.seal();

  const uint32_t out_size = may_accept ? capacity : std::min<uint32_t>(capacity, 64);
  uint8_t* mask = mask_slot.place(out_size, sentinel, static_cast<uint8_t>(~sentinel));
  uint8_t* confidence =
      confidence_slot.place(out_size, static_cast<uint8_t>(sentinel + 1), sentinel);
  // One byte more than the buffer, so that data() is never null.
  std::vector<uint8_t> want_mask(out_size + 1, sentinel);
  std::vector<uint8_t> want_confidence(out_size + 1, static_cast<uint8_t>(sentinel + 1));
  const int8_t* q_arg = (nulls % 32) == 1 ? nullptr : reinterpret_cast<const int8_t*>(raw);
  const bool no_mask = (nulls % 32) == 2, no_confidence = (nulls % 32) == 3;

  char context[256];
  std::snprintf(context, sizeof context,
                "nail_probability_mask(%s, %" PRIu32 ", %" PRId32 ", %a, %s, %s, %" PRIu32 ")",
                q_arg ? "values" : "NULL", count, zero_point, static_cast<double>(scale),
                no_mask ? "NULL" : "mask", no_confidence ? "NULL" : "confidence", capacity);

  const int32_t got =
      nail_probability_mask(q_arg, count, zero_point, scale, no_mask ? nullptr : mask,
                            no_confidence ? nullptr : confidence, capacity);
  const int32_t want = nailref::probability_mask(
      q_arg, count, zero_point, scale, no_mask ? nullptr : want_mask.data(),
      no_confidence ? nullptr : want_confidence.data(), capacity);
  nailfuzz::expect_result(got, want, context);
  nailfuzz::expect_bytes("mask", mask_slot, want_mask.data(), context);
  nailfuzz::expect_bytes("confidence", confidence_slot, want_confidence.data(), context);
  return 0;
}
