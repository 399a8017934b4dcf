// nail_mask_valid against a plain scan, and nail_selection_abi_version (which
// has no input to fuzz) held to its constant on every input. The buffer ends
// right after the first invalid byte whenever there is one, so reading past
// that byte faults even when `length` reaches further.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fitpick.h"
#include "fuzz_input.h"
#include "guarded_buffer.h"
#include "oracle_check.h"

namespace {

constexpr uint32_t kBudget = 1u << 16;

// Index of the first byte other than 0 and 1, or n.
NAILFUZZ_UNTRACED uint32_t first_invalid(const uint8_t* bytes, uint32_t n) {
  uint32_t i = 0;
  while (i < n && bytes[i] <= 1) ++i;
  return i;
}

NAILFUZZ_UNTRACED void make_mask(uint8_t* bytes, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) bytes[i] &= 1u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static nailfuzz::Slot slot(nailfuzz::room(kBudget + 128));
  FuzzedDataProvider in(data, size);

  if (nail_selection_abi_version() != 1)
    nailfuzz::mismatch("version is not 1", "nail_selection_abi_version()");
  const uint32_t seed = in.ConsumeIntegral<uint32_t>();
  const uint32_t length = nailfuzz::draw_size(in, 512, kBudget, {0, 1, 2, 4096, 0xFFFFFFFFu});
  const bool valid_body = in.ConsumeIntegralInRange<uint32_t>(0, 3) != 0;
  const bool inject = in.ConsumeBool();
  const uint32_t inject_at = in.ConsumeIntegral<uint32_t>();
  const uint8_t inject_value = in.ConsumeIntegralInRange<uint8_t>(2, 255);
  const bool null_mask = in.ConsumeIntegralInRange<uint32_t>(0, 15) == 0;
  const std::vector<uint8_t> pool = in.ConsumeRemainingBytes<uint8_t>();

  // Lay the bytes out in a scratch copy first, then place only as many as the
  // call may read: up to and including the first invalid byte.
  const uint32_t filled = length <= kBudget + 2 ? length : 64;
  std::vector<uint8_t> bytes(filled + 1);
  nailfuzz::fill_content(bytes.data(), filled, pool, seed);
  if (valid_body) make_mask(bytes.data(), filled);
  if (inject && filled != 0) bytes[inject_at % filled] = inject_value;
  const uint32_t invalid = first_invalid(bytes.data(), filled);
  const uint32_t readable = invalid < filled ? invalid + 1 : filled;
  uint8_t* mask = slot.place(readable, 0, 0x3C);
  if (readable != 0) std::memcpy(mask, bytes.data(), readable);
  slot.seal();

  // A length beyond what was filled is only stated when an invalid byte ends
  // the scan before the buffer does.
  const uint32_t stated = length <= kBudget + 2 || invalid < filled ? length : filled;
  const int32_t want = null_mask || stated == 0 ? 0 : (invalid < filled ? 0 : 1);
  char context[128];
  std::snprintf(context, sizeof context,
                "nail_mask_valid(%s, %" PRIu32 "), first invalid byte %" PRIu32,
                null_mask ? "NULL" : "mask", stated, invalid);
  nailfuzz::expect_result(nail_mask_valid(null_mask ? nullptr : mask, stated), want, context);
  return 0;
}
