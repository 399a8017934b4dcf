// The pictures' own zlib stream, checked by zlib's inflate, and the PNG
// files around it, read back by libpng.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fast_deflate.h"
#include "png_file.h"

namespace {

using Bytes = std::vector<uint8_t>;
using nailscope::kDeflateBlockTokens;

// An xorshift generator: the same seed gives the same bytes in each run. The seed must not be
// zero, because shifts and xors keep a zero state at zero.
struct Random {
  uint64_t state;
  uint8_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint8_t>(state >> 40);
  }
};

Bytes random_bytes(size_t n, uint64_t seed) {
  Random random{seed};
  Bytes b(n);
  for (uint8_t& v : b) v = random.next();
  return b;
}

// Distinct neighbours everywhere: no match at distance 1 to 4.
Bytes literals(size_t n, uint8_t from = 0) {
  Bytes b(n);
  // From 0 the bytes cycle through 0, 37, 74, 111, 148, so equal bytes are five apart.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i % 5 * 37);
  return b;
}

Bytes inflate(const Bytes& stream, size_t expected) {
  // The 16 spare bytes keep the buffer non-empty for empty input and let a slightly too long
  // result show as a wrong size.
  Bytes out(expected + 16);
  uLongf size = out.size();
  const int result = uncompress(out.data(), &size, stream.data(), stream.size());
  // A stream zlib refuses yields two marker bytes, which equal none of the inputs tested here, so
  // the caller's comparison fails.
  if (result != Z_OK) return Bytes{0xDE, 0xAD};
  out.resize(size);
  return out;
}

struct StreamCase {
  const char* name;
  uint32_t pixel_bytes;
  // Called inside the test loop, so each large input exists only while its own case runs.
  std::function<Bytes()> data;
  size_t most;  // bytes the stream may take: runs must become matches
};

Bytes with_runs(std::initializer_list<uint32_t> runs) {
  Bytes b;
  uint8_t value = 1;
  for (uint32_t run : runs) {
    // The start value moves by 11 per gap, and with the run lists used here no byte beside a run
    // is 200. Each run therefore keeps exactly its given length.
    const Bytes gap = literals(7, value);
    b.insert(b.end(), gap.begin(), gap.end());
    b.insert(b.end(), run, 200);
    value = static_cast<uint8_t>(value + 11);
  }
  return b;
}

// A run of repeated bytes that starts `shift` tokens from the end of the
// first block (all tokens before it literals).
Bytes run_at_block_end(int32_t shift, uint32_t run) {
  // The run's first 9 is itself a literal and the match starts one token later. With shift -2 the
  // 9 is the block's last token but one and the match its last; with -1 the match opens the second
  // block. The 599 repeats of a 600-byte run need three matches, 258 + 258 + 83, so with -3 they
  // lie on both sides of the boundary.
  Bytes b = literals(kDeflateBlockTokens + shift);
  b.insert(b.end(), run, 9);
  const Bytes tail = literals(100, 3);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// A noisy picture's Up-filtered rows (a ramp with noise of 0..7), every
// fourth row repeating the one above it.
Bytes filtered_picture(uint32_t width, uint32_t height, uint32_t channels) {
  const size_t row_bytes = size_t{width} * channels;
  Bytes pixels = random_bytes(row_bytes * height, 5);
  // Going upwards, the row above is already final when a fourth row copies it, so that row filters
  // to zeros. In the other rows below the first the ramp cancels out and only noise differences of
  // -7 to 7, modulo 256, remain.
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = i / row_bytes % 4 == 3 ? pixels[i - row_bytes]
                                       : static_cast<uint8_t>(i % row_bytes / 16 + pixels[i] % 8);
  // One extra byte per row holds the PNG filter type.
  Bytes rows(height * (row_bytes + 1));
  nailscope::up_filter_rows(pixels.data(), width, height, channels, rows.data());
  return rows;
}

// The last number of a case catches streams that are valid but poorly packed. For 300000 equal
// bytes, literals of even one bit each would take 37500 bytes, far over the 1000 allowed, while
// matches of 258 need only about 1163 tokens.
const StreamCase kStreamCases[] = {
    {"empty", 1, [] { return Bytes{}; }, 16},
    {"one byte", 1, [] { return Bytes{7}; }, 16},
    {"1x1 grey row", 1,
     [] {
       return Bytes{0, 255};
     },
     16},
    {"all one byte", 1, [] { return Bytes(300000, 0); }, 1000},
    {"all 255, pixels of 3", 3, [] { return Bytes(300000, 255); }, 1000},
    {"shorter than a word", 3, [] { return Bytes{5, 5, 5, 5, 1, 1, 1}; }, 32},
    {"runs of 2 to 5", 1,
     [] {
       // Deflate's shortest match is 3. A run of 4 is one literal and 3 repeats, just enough; a
       // run of 3 leaves 2 repeats, too few.
       return with_runs({2, 3, 4, 5});
     },
     64},
    {"runs about 258", 1,
     [] {
       // The longest match is 258, so a run of 259 is a literal and one full match. A run of 260
       // leaves one repeat over and 261 leaves two, both too short for a match of their own; 517
       // is a literal and two full matches.
       return with_runs({257, 258, 259, 260, 261, 516, 517, 518});
     },
     160},
    {"run to the end", 1,
     [] {
       // Nothing follows the run, so match extension has to stop at the end of the data.
       Bytes b = literals(40);
       b.insert(b.end(), 1000, 4);
       return b;
     },
     100},
    {"run from the first byte", 1, [] { return Bytes(20, 8); }, 32},
    {"run across the first block's end", 1, [] { return run_at_block_end(-3, 600); },
     kDeflateBlockTokens / 2},
    {"match as the first block's last token", 1, [] { return run_at_block_end(-2, 600); },
     kDeflateBlockTokens / 2},
    {"match as the second block's first token", 1, [] { return run_at_block_end(-1, 600); },
     kDeflateBlockTokens / 2},
    {"run right after the first block", 1, [] { return run_at_block_end(0, 600); },
     kDeflateBlockTokens / 2},
    {"a pixel repeated", 3,
     [] {
       Bytes b;
       for (uint32_t i = 0; i < 30000; ++i) b.insert(b.end(), {10, 200, 30});
       return b;
     },
     600},
    {"pixels of 4 repeated", 4,
     [] {
       Bytes b;
       for (uint32_t i = 0; i < 30000; ++i) b.insert(b.end(), {1, 2, 3, 4});
       return b;
     },
     800},
    {"pixels of 3, distance 1 and 3 mixed", 3,
     [] {
       Bytes b;
       // Each round has a run of 5 to 11 equal bytes, matched at distance 1, then 1, 2, 3
       // repeating, matched at distance 3. The limit allows 6 bytes for a round of 16 on average.
       for (uint32_t i = 0; i < 2000; ++i) {
         b.insert(b.end(), 5 + i % 7, static_cast<uint8_t>(i));
         b.insert(b.end(), {1, 2, 3, 1, 2, 3, 1, 2});
       }
       return b;
     },
     12000},
    {"random bytes, stored", 1, [] { return random_bytes(200000, 1); }, 200000 + 200},
    {"random bytes, pixels of 3", 3, [] { return random_bytes(70000, 2); }, 70000 + 100},
    {"noisy picture over many blocks", 3, [] { return filtered_picture(640, 480, 3); }, 370000},
    {"4096-wide grey rows", 1, [] { return filtered_picture(4096, 6, 1); }, 15000},
    {"4096-wide RGB rows", 3, [] { return filtered_picture(4096, 6, 3); }, 45000},
    // Literal frequencies that double from one value to the next: the
    // Huffman tree is far deeper than the deflate limit.
    {"skewed literals", 1,
     [] {
       Bytes b;
       for (uint32_t v = 0; v < 18; ++v)
         for (uint32_t k = 0; k < (1u << v); ++k) b.insert(b.end(), {static_cast<uint8_t>(v), 99});
       Random random{3};
       // Shuffling spreads the rare values among the common ones. In order, the last half of the
       // data would hold only 17 and 99, with none of the skew.
       for (size_t i = b.size() - 1; i > 0; --i) std::swap(b[i], b[random.next() * i / 256]);
       return b;
     },
     200000},
};

TEST(FastZlibStream, InflatesToTheInput) {
  for (const StreamCase& c : kStreamCases) {
    const Bytes data = c.data();
    Bytes stream;
    ASSERT_TRUE(nailscope::fast_zlib_stream(data.data(), data.size(), c.pixel_bytes, &stream))
        << c.name;
    // zlib also verifies the stream's Adler-32 checksum, so a wrong trailer fails here as well.
    EXPECT_EQ(inflate(stream, data.size()), data) << c.name;
    EXPECT_LE(stream.size(), c.most) << c.name;
  }
}

TEST(FastZlibStream, AppendsAndRefusesOtherPixelSizes) {
  const Bytes data = with_runs({10, 300});
  // The stream is appended to what the vector holds, so decoding below starts at offset 3.
  Bytes stream = {1, 2, 3};
  ASSERT_TRUE(nailscope::fast_zlib_stream(data.data(), data.size(), 2, &stream));
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(inflate(Bytes(stream.begin() + 3, stream.end()), data.size()), data);
  // The sizes just outside both ends of the accepted range; a refusal must leave the output as it
  // was.
  for (uint32_t bad : {0u, nailscope::kDeflateMaxPixelBytes + 1}) {
    Bytes out = {4};
    EXPECT_FALSE(nailscope::fast_zlib_stream(data.data(), data.size(), bad, &out));
    EXPECT_EQ(out, Bytes{4});
  }
}

// The cost of Huffman's optimal code, for comparison: the sum of all the
// merged weights.
uint64_t optimal_cost(std::vector<uint64_t> weights) {
  uint64_t cost = 0;
  std::sort(weights.begin(), weights.end(), std::greater<uint64_t>());
  while (weights.size() > 1) {
    // Descending order keeps the two lightest weights at the back. Each merge puts one more bit on
    // all symbols beneath it, so the merged weights add up to the sum of frequency times length:
    // {1, 1, 2} merges to 2 and then 4, cost 6, which is 1*2 + 1*2 + 2*1.
    const uint64_t merged = weights[weights.size() - 1] + weights[weights.size() - 2];
    weights.resize(weights.size() - 2);
    cost += merged;
    weights.insert(
        std::upper_bound(weights.begin(), weights.end(), merged, std::greater<uint64_t>()), merged);
  }
  return cost;
}

struct LengthCase {
  const char* name;
  std::vector<uint32_t> freq;
  uint32_t max_bits;
  bool at_limit;  // the limit binds: Huffman's own tree is deeper
};

std::vector<uint32_t> doubling(uint32_t count, uint32_t pad = 0) {
  // The padding symbols have frequency 0. The count may be at most 32, or the shift below leaves
  // the 32-bit range.
  std::vector<uint32_t> f(count + pad, 0);
  for (uint32_t s = 0; s < count; ++s) f[s] = 1u << s;
  return f;
}

std::vector<uint32_t> fibonacci(uint32_t count) {
  std::vector<uint32_t> f(count, 1);
  // Each merged weight is again among the two lightest, so Huffman's tree can grow by one level
  // per symbol, with smaller totals than doubling needs.
  for (uint32_t s = 2; s < count; ++s) f[s] = f[s - 1] + f[s - 2];
  return f;
}

TEST(HuffmanCodeLengths, CompleteWithinTheLimitAndOrderedByFrequency) {
  std::vector<uint32_t> gaps(286, 0);
  for (uint32_t s = 0; s < 286; s += 3) gaps[s] = 1 + s * 7 % 50;
  const LengthCase cases[] = {
      {"all equal", std::vector<uint32_t>(286, 5), 15, false},
      {"some unused", gaps, 15, false},
      {"doubling, 15 bits", doubling(24), 15, true},
      {"doubling, 14 bits", doubling(30, 256), 14, true},
      {"fibonacci, 15 bits", fibonacci(40), 15, true},
      {"code lengths, 7 bits", doubling(19), 7, true},
      {"code lengths, 7 bits fit", {1, 1, 2, 3, 5, 8, 13, 21}, 7, false},
      {"one used", {0, 0, 9, 0}, 15, false},
      {"none used", {0, 0, 0}, 15, false},
  };
  for (const LengthCase& c : cases) {
    const uint32_t n = static_cast<uint32_t>(c.freq.size());
    // 99 is above each limit used, so an entry the function does not write fails the length check.
    std::vector<uint8_t> lengths(n, 99);
    nailscope::huffman_code_lengths(c.freq.data(), n, c.max_bits, lengths.data());
    uint64_t kraft = 0, cost = 0;
    uint32_t longest = 0, coded = 0;
    std::vector<uint64_t> used;
    for (uint32_t s = 0; s < n; ++s) {
      EXPECT_LE(lengths[s], c.max_bits) << c.name << " symbol " << s;
      // Only used symbols must have a code. An unused one may have a length too, as the cases with
      // fewer than two used symbols require.
      if (c.freq[s] != 0) {
        EXPECT_GT(lengths[s], 0) << c.name << " symbol " << s;
        used.push_back(c.freq[s]);
      }
      if (lengths[s] != 0) {
        // Kraft's sum, scaled to whole numbers: a code of length L takes 2^(max_bits - L) of
        // 2^max_bits slots. Lengths 1, 2, 2 under 15 bits give 16384 + 8192 + 8192 = 32768, a
        // complete code.
        kraft += uint64_t{1} << (c.max_bits - lengths[s]);
        ++coded;
      }
      cost += uint64_t{c.freq[s]} * lengths[s];
      longest = std::max<uint32_t>(longest, lengths[s]);
      for (uint32_t t = 0; t < n; ++t) {
        // Equal frequencies may get different lengths, and unused symbols are left out of the
        // comparison.
        if (c.freq[t] != 0 && c.freq[s] > c.freq[t]) {
          EXPECT_LE(lengths[s], lengths[t]) << c.name << ": the more frequent code is longer";
        }
      }
    }
    EXPECT_EQ(kraft, uint64_t{1} << c.max_bits) << c.name << ": not a complete code";
    // One code alone cannot fill the code space, so with one or no used symbol the function must
    // give lengths to unused ones.
    EXPECT_GE(coded, 2u) << c.name;
    if (c.at_limit) {
      EXPECT_EQ(longest, c.max_bits) << c.name;
    } else if (used.size() >= 2) {
      EXPECT_EQ(cost, optimal_cost(used)) << c.name;
    }
  }
}

struct PngCase {
  uint32_t width, height, channels;
};

TEST(EncodePng, LibpngReadsBackThePixelsAtEveryKindOfLevel) {
  const PngCase cases[] = {{1, 1, 1}, {1, 1, 3}, {3, 2, 3}, {4096, 3, 3}, {333, 97, 1}};
  // The process id keeps test processes running at once from overwriting each other's file.
  const std::string path =
      ::testing::TempDir() + "png_encode_test_" + std::to_string(::getpid()) + ".png";
  for (const PngCase& c : cases) {
    Bytes pixels = random_bytes(size_t{c.width} * c.height * c.channels, c.width);
    // The flat third offers long matches and the random rest almost none, so larger pictures
    // exercise both. A single grey pixel has no flat part, as 1 / 3 is 0.
    std::fill(pixels.begin(), pixels.begin() + pixels.size() / 3, 40);  // a flat part
    for (int level : {0, 1, 2, 6}) {
      Bytes png;
      std::string error;
      ASSERT_TRUE(
          nailscope::encode_png(pixels.data(), c.width, c.height, c.channels, level, &png, &error))
          << error;
      FILE* file = std::fopen(path.c_str(), "wb");
      ASSERT_NE(file, nullptr);
      ASSERT_EQ(std::fwrite(png.data(), 1, png.size(), file), png.size());
      // Closing flushes the buffered bytes, which must reach the file before it is read back by
      // name.
      ASSERT_EQ(std::fclose(file), 0);
      nailscope::PngSamples back;
      ASSERT_TRUE(nailscope::read_png_samples(path, 8192, &back, &error))
          << c.width << "x" << c.height << " level " << level << ": " << error;
      EXPECT_EQ(back.width, c.width);
      EXPECT_EQ(back.height, c.height);
      EXPECT_EQ(back.channels, c.channels);
      EXPECT_FALSE(back.has_alpha);
      // Compared as a bool, so a failure does not print the pixel vectors.
      EXPECT_TRUE(back.data == pixels) << c.width << "x" << c.height << " level " << level;
    }
  }
  std::remove(path.c_str());
}

TEST(EncodePng, RefusesAnEmptyPicture) {
  const uint8_t pixel[3] = {};
  // Width and height are zero in turn, so each must be refused by itself, with an error text.
  for (const PngCase& c : {PngCase{0, 5, 3}, PngCase{5, 0, 1}}) {
    Bytes png;
    std::string error;
    EXPECT_FALSE(nailscope::encode_png(pixel, c.width, c.height, c.channels, 1, &png, &error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
