// Turning fuzz bytes into call parameters. Values are drawn mostly from small
// ranges (fast inputs), sometimes from the whole accepted range and a little
// beyond it, and sometimes from a list of boundary values, so that every
// limit and its neighbours are reached without making typical inputs slow.
#pragma once
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

// Byte loops of the harness itself carry no coverage instrumentation: their
// comparisons would only slow every input down and teach the fuzzer nothing.
// (Only clang instruments for coverage; the replay builds take any compiler.)
#if defined(__clang__)
#define NAILFUZZ_UNTRACED __attribute__((no_sanitize("coverage")))
#else
#define NAILFUZZ_UNTRACED
#endif

namespace nailfuzz {

// Mostly 1..small_max; 1 in 8 one of `edges`; 1 in 8 anywhere in 0..max + 2,
// spread evenly over the orders of magnitude, so that large values come up
// without making the average input slow.
inline uint32_t draw_size(FuzzedDataProvider& in, uint32_t small_max, uint32_t max,
                          std::initializer_list<uint32_t> edges) {
  const uint8_t mode = in.ConsumeIntegral<uint8_t>();
  if (mode < 32 && edges.size() != 0) return edges.begin()[mode % edges.size()];
  if (mode < 64) {
    const uint64_t top = uint64_t{max} + 2;
    uint32_t bits = 0;
    while ((top >> bits) > 1) ++bits;
    const uint32_t b = in.ConsumeIntegralInRange<uint32_t>(0, bits);
    const uint64_t low = b == 0 ? 0 : uint64_t{1} << (b - 1);
    const uint64_t high =
        b == 0 ? 0 : ((uint64_t{1} << b) - 1 < top ? (uint64_t{1} << b) - 1 : top);
    return static_cast<uint32_t>(in.ConsumeIntegralInRange<uint64_t>(low, high));
  }
  return in.ConsumeIntegralInRange<uint32_t>(1, small_max);
}

// A byte count stated for a buffer of `needed` bytes: mostly exact or a few
// bytes more, sometimes one short or anything up to the need.
inline uint32_t draw_length(FuzzedDataProvider& in, uint32_t needed) {
  switch (in.ConsumeIntegralInRange<uint32_t>(0, 7)) {
    case 0:
    case 1:
    case 2: return needed;
    case 3: return needed == 0 ? 0 : needed - 1;
    case 4: return in.ConsumeIntegralInRange<uint32_t>(0, needed);
    default: return needed + in.ConsumeIntegralInRange<uint32_t>(1, 64);
  }
}

// Shrinks `b` so that a * b <= budget, keeping the parity of b (evenness is
// part of what some checks look at). Leaves b alone when it already fits.
inline uint32_t fit_budget(uint32_t a, uint32_t b, uint64_t budget) {
  if (a == 0 || uint64_t{a} * b <= budget) return b;
  uint64_t fitted = budget / a;
  if ((fitted & 1u) != (b & 1u)) fitted = fitted == 0 ? 1 : fitted - 1;
  return static_cast<uint32_t>(fitted);
}

// Deterministic filler for bytes the fuzz input does not spell out.
class Prng {
 public:
  explicit Prng(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {}
  NAILFUZZ_UNTRACED uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  uint32_t state_;
};

// Values for long tables: taken from the fuzz input while it lasts, then from
// a generator seeded by it, so that short inputs still give varied tables.
class TableSource {
 public:
  TableSource(FuzzedDataProvider& in, uint32_t seed) : in_(in), prng_(seed) {}
  uint32_t range(uint32_t low, uint32_t high) {
    if (in_.remaining_bytes() != 0) return in_.ConsumeIntegralInRange<uint32_t>(low, high);
    const uint64_t span = uint64_t{high} - low + 1;
    return low + static_cast<uint32_t>(prng_.next() % span);
  }

 private:
  FuzzedDataProvider& in_;
  Prng prng_;
};

// dst[0..n): the fuzz bytes first, pseudo-random bytes after them.
NAILFUZZ_UNTRACED inline void fill_content(uint8_t* dst, size_t n, const std::vector<uint8_t>& pool,
                                           uint32_t seed) {
  size_t i = 0;
  for (; i < n && i < pool.size(); ++i) dst[i] = pool[i];
  Prng prng(seed);
  // Past 64 KiB the pseudo-random block repeats, which keeps huge buffers
  // cheap to fill.
  constexpr size_t kBlock = 65536;
  const size_t random_end = n - i > kBlock ? i + kBlock : n;
  for (; i < random_end; ++i) dst[i] = static_cast<uint8_t>(prng.next() >> 24);
  for (; i < n; i += kBlock)
    std::memcpy(dst + i, dst + i - kBlock, n - i < kBlock ? n - i : kBlock);
}

}  // namespace nailfuzz
