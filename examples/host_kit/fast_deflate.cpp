#include "fast_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nailscope {
namespace {

constexpr uint32_t kLiteralLengthSymbols = 286;  // 256 literals, end of block, 29 lengths
constexpr uint32_t kDistanceSymbols = 30;
constexpr uint32_t kCodeLengthSymbols = 19;
constexpr uint32_t kEndOfBlock = 256;
constexpr uint32_t kMinMatch = 3, kMaxMatch = 258;
constexpr uint32_t kStoredMax = 65535;  // bytes of one stored block

// Length 3..258 to its code (symbol minus 257), with each code's extra bits
// and base length.
struct LengthCodes {
  uint8_t code[kMaxMatch + 1] = {};
  uint8_t extra_bits[29] = {};
  uint16_t base[29] = {};
};

constexpr LengthCodes make_length_codes() {
  LengthCodes t;
  uint32_t length = kMinMatch;
  for (uint32_t code = 0; code < 28; ++code) {
    const uint32_t extra = code < 8 ? 0 : code / 4 - 1;
    t.extra_bits[code] = static_cast<uint8_t>(extra);
    t.base[code] = static_cast<uint16_t>(length);
    for (uint32_t i = 0; i < (1u << extra); ++i) t.code[length++] = static_cast<uint8_t>(code);
  }
  // 258 has a code of its own, without extra bits (code 27 covered it too).
  t.code[kMaxMatch] = 28;
  t.base[28] = kMaxMatch;
  return t;
}

constexpr LengthCodes kLengthCodes = make_length_codes();

// The order in which a block header gives the code-length code's lengths.
constexpr uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

uint64_t load_le64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// How many bytes from data[i] on repeat those `distance` bytes earlier, up
// to `limit`.
uint32_t match_length(const uint8_t* data, size_t i, uint32_t distance, uint32_t limit) {
  const uint8_t* a = data + i;
  const uint8_t* b = a - distance;
  uint32_t n = 0;
  for (; n + 8 <= limit; n += 8) {
    const uint64_t differ = load_le64(a + n) ^ load_le64(b + n);
    if (differ != 0) return n + static_cast<uint32_t>(__builtin_ctzll(differ)) / 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Deflate writes bits from the least significant end; whole bytes leave
// the 64-bit buffer at flush(), after which at most 7 bits wait. Callers
// put at most 57 bits between flushes.
struct BitWriter {
  uint8_t* out = nullptr;
  uint64_t bits = 0;
  uint32_t count = 0;

  void put(uint64_t value, uint32_t n) {
    bits |= value << count;
    count += n;
  }
  // Writes 8 bytes, of which count / 8 are kept: the buffer needs 8 bytes
  // of room past the last byte.
  void flush() {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(out, &bits, 8);
#else
    for (uint32_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
#endif
    out += count / 8;
    bits >>= count & ~7u;
    count &= 7;
  }
  // Pads with zero bits to a byte boundary and writes what is left.
  void align() {
    count = (count + 7) & ~7u;
    flush();
  }
};

uint32_t reverse_bits(uint32_t code, uint32_t length) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < length; ++i, code >>= 1) r = (r << 1) | (code & 1);
  return r;
}

// Canonical codes for the lengths (RFC 1951 3.2.2), bit-reversed for the
// least-significant-first writer.
void canonical_codes(const uint8_t* lengths, uint32_t count, uint16_t* codes) {
  uint32_t per_length[kDeflateMaxBits + 1] = {};
  for (uint32_t s = 0; s < count; ++s) ++per_length[lengths[s]];
  per_length[0] = 0;
  uint32_t next[kDeflateMaxBits + 1] = {};
  uint32_t code = 0;
  for (uint32_t bits = 1; bits <= kDeflateMaxBits; ++bits) {
    code = (code + per_length[bits - 1]) << 1;
    next[bits] = code;
  }
  for (uint32_t s = 0; s < count; ++s)
    codes[s] =
        lengths[s] == 0 ? 0 : static_cast<uint16_t>(reverse_bits(next[lengths[s]]++, lengths[s]));
}

struct Match {
  uint32_t offset;  // from the block's start
  uint16_t length;
  uint16_t distance;
};

// One block's tokens: the literals are the input bytes between matches.
struct Block {
  size_t start = 0, end = 0;
  uint32_t literal_length_freq[kLiteralLengthSymbols] = {};
  uint32_t distance_freq[kDistanceSymbols] = {};
  uint32_t matches = 0;
};

#if defined(__SSE2__)
constexpr uint32_t kSkipStep = 14;
// Of 16 positions from `here`, the first 14: those where a match of
// kMinMatch bytes starts (three equal bytes in a row), as bits.
uint32_t match_starts(const uint8_t* here, uint32_t distance) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(here));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(here - distance));
  const uint32_t e = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
  return e & (e >> 1) & (e >> 2) & 0x3FFFu;
}
uint32_t first_start(uint64_t starts) { return static_cast<uint32_t>(__builtin_ctzll(starts)); }
#else
constexpr uint32_t kSkipStep = 6;
// Of 8 positions from `here`, the first 6: those where a match of
// kMinMatch bytes starts, as bit 7 of their byte. The test for equal bytes
// is exact: no carry crosses from one byte into the next.
uint64_t match_starts(const uint8_t* here, uint32_t distance) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const uint64_t x = load_le64(here) ^ load_le64(here - distance);
  const uint64_t e = ~(((x & kLow7) + kLow7) | x) & ~kLow7;
  return e & (e >> 8) & (e >> 16) & 0x0000808080808080ull;
}
uint32_t first_start(uint64_t starts) { return static_cast<uint32_t>(__builtin_ctzll(starts)) / 8; }
#endif
// Bytes a skip step reads from its position on.
constexpr uint32_t kSkipReads = kSkipStep == 14 ? 16 : 8;

// Adds the literals p[0, n) to the counts: four sets of counts in turn, so
// that a value repeated nearby does not wait for its count's last store.
void count_literals(const uint8_t* p, size_t n, uint32_t* freq, uint32_t (*more)[256]) {
  size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    ++freq[p[k]];
    ++more[0][p[k + 1]];
    ++more[1][p[k + 2]];
    ++more[2][p[k + 3]];
  }
  for (; k < n; ++k) ++freq[p[k]];
}

// Greedy tokens from `start` until kDeflateBlockTokens tokens or the end:
// a repeat of the previous byte, else of the previous pixel, of at least
// kMinMatch bytes, else a literal. Runs of literals are skipped a word at a
// time, testing where a match could start: on a noisy photo almost every
// byte is a literal, and a test per byte mispredicts. The literals are
// counted afterwards, between the matches.
void scan_block(const uint8_t* data, size_t size, size_t start, uint32_t pixel_bytes, Block* b,
                Match* matches) {
  b->start = start;
  std::memset(b->literal_length_freq, 0, sizeof b->literal_length_freq);
  std::memset(b->distance_freq, 0, sizeof b->distance_freq);
  uint32_t* freq = b->literal_length_freq;
  uint32_t found = 0, tokens = 0;
  const size_t back = pixel_bytes;
  size_t i = start;
  while (i < size && tokens < kDeflateBlockTokens) {
    if (i >= back && size - i >= kSkipReads && kDeflateBlockTokens - tokens > kSkipStep) {
      auto starts = match_starts(data + i, 1);
      if (pixel_bytes > 1) starts |= match_starts(data + i, pixel_bytes);
      if (starts == 0) {
        i += kSkipStep;
        tokens += kSkipStep;
        continue;
      }
      const uint32_t literals = first_start(starts);
      i += literals;
      tokens += literals;
    }
    const uint8_t byte = data[i];
    const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(kMaxMatch, size - i));
    uint32_t length = 0, distance = 1;
    if (i >= 1 && byte == data[i - 1]) length = match_length(data, i, 1, limit);
    if (length < kMinMatch && pixel_bytes > 1 && i >= pixel_bytes &&
        byte == data[i - pixel_bytes]) {
      length = match_length(data, i, pixel_bytes, limit);
      distance = pixel_bytes;
    }
    if (length >= kMinMatch) {
      matches[found++] = {static_cast<uint32_t>(i - start), static_cast<uint16_t>(length),
                          static_cast<uint16_t>(distance)};
      ++freq[257 + kLengthCodes.code[length]];
      ++b->distance_freq[distance - 1];
      i += length;
    } else {
      ++i;
    }
    ++tokens;
  }
  b->end = i;
  b->matches = found;

  uint32_t more[3][256] = {};
  const uint8_t* p = data + start;
  uint32_t at = 0;
  for (uint32_t m = 0; m < found; ++m) {
    count_literals(p + at, matches[m].offset - at, freq, more);
    at = matches[m].offset + matches[m].length;
  }
  count_literals(p + at, b->end - start - at, freq, more);
  for (uint32_t v = 0; v < 256; ++v) freq[v] += more[0][v] + more[1][v] + more[2][v];
  ++freq[kEndOfBlock];
}

// The header's code lengths, run-length coded with symbols 16 to 18.
struct HeaderCode {
  uint8_t symbol;
  uint8_t extra;  // the value of its extra bits
};

constexpr uint8_t kHeaderExtraBits[kCodeLengthSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                          0, 0, 0, 0, 0, 0, 2, 3, 7};

uint32_t run_length_code(const uint8_t* lengths, uint32_t count, HeaderCode* codes) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < count;) {
    const uint8_t value = lengths[i];
    uint32_t run = 1;
    while (i + run < count && lengths[i + run] == value) ++run;
    i += run;
    if (value == 0) {
      for (; run >= 11; run -= std::min(run, 138u))
        codes[n++] = {18, static_cast<uint8_t>(std::min(run, 138u) - 11)};
      if (run >= 3) {
        codes[n++] = {17, static_cast<uint8_t>(run - 3)};
        run = 0;
      }
    } else {
      codes[n++] = {value, 0};
      for (--run; run >= 3; run -= std::min(run, 6u))
        codes[n++] = {16, static_cast<uint8_t>(std::min(run, 6u) - 3)};
    }
    for (; run > 0; --run) codes[n++] = {value, 0};
  }
  return n;
}

// A block's Huffman codes and header, and its size in bits.
struct BlockCodes {
  uint8_t lengths[kLiteralLengthSymbols + kDistanceSymbols];  // literal/length, then distance
  uint16_t codes[kLiteralLengthSymbols + kDistanceSymbols];
  uint32_t literal_lengths = 0, distance_lengths = 0;  // HLIT + 257, HDIST + 1
  HeaderCode header[kLiteralLengthSymbols + kDistanceSymbols];
  uint32_t header_codes = 0;
  uint8_t code_length_lengths[kCodeLengthSymbols];
  uint16_t code_length_codes[kCodeLengthSymbols];
  uint32_t code_length_count = 0;  // HCLEN + 4
  uint64_t bits = 0;               // the whole block, its 3-bit header included
};

void build_codes(const Block& b, BlockCodes* c) {
  uint8_t* distance_lengths = c->lengths + kLiteralLengthSymbols;
  huffman_code_lengths(b.literal_length_freq, kLiteralLengthSymbols, kDeflateMaxLiteralBits,
                       c->lengths);
  huffman_code_lengths(b.distance_freq, kDistanceSymbols, kDeflateMaxBits, distance_lengths);
  c->literal_lengths = kLiteralLengthSymbols;
  while (c->literal_lengths > 257 && c->lengths[c->literal_lengths - 1] == 0) --c->literal_lengths;
  c->distance_lengths = kDistanceSymbols;
  while (c->distance_lengths > 1 && distance_lengths[c->distance_lengths - 1] == 0)
    --c->distance_lengths;
  canonical_codes(c->lengths, kLiteralLengthSymbols, c->codes);
  canonical_codes(distance_lengths, kDistanceSymbols, c->codes + kLiteralLengthSymbols);

  // The two lists of lengths as one sequence (runs may cross from one to
  // the other), then the code for that sequence's symbols.
  uint8_t sequence[kLiteralLengthSymbols + kDistanceSymbols];
  std::memcpy(sequence, c->lengths, c->literal_lengths);
  std::memcpy(sequence + c->literal_lengths, distance_lengths, c->distance_lengths);
  c->header_codes = run_length_code(sequence, c->literal_lengths + c->distance_lengths, c->header);
  uint32_t header_freq[kCodeLengthSymbols] = {};
  for (uint32_t i = 0; i < c->header_codes; ++i) ++header_freq[c->header[i].symbol];
  huffman_code_lengths(header_freq, kCodeLengthSymbols, kDeflateMaxCodeLengthBits,
                       c->code_length_lengths);
  canonical_codes(c->code_length_lengths, kCodeLengthSymbols, c->code_length_codes);
  c->code_length_count = kCodeLengthSymbols;
  while (c->code_length_count > 4 &&
         c->code_length_lengths[kCodeLengthOrder[c->code_length_count - 1]] == 0)
    --c->code_length_count;

  uint64_t bits = 3 + 5 + 5 + 4 + 3 * c->code_length_count;
  for (uint32_t i = 0; i < c->header_codes; ++i)
    bits += c->code_length_lengths[c->header[i].symbol] + kHeaderExtraBits[c->header[i].symbol];
  for (uint32_t s = 0; s < kLiteralLengthSymbols; ++s) {
    const uint32_t extra = s > kEndOfBlock ? kLengthCodes.extra_bits[s - 257] : 0;
    bits += uint64_t{b.literal_length_freq[s]} * (c->lengths[s] + extra);
  }
  // Distances 1 to 4 have no extra bits.
  for (uint32_t s = 0; s < kDistanceSymbols; ++s)
    bits += uint64_t{b.distance_freq[s]} * distance_lengths[s];
  c->bits = bits;
}

uint64_t stored_bits(size_t bytes) {
  const uint64_t pieces = bytes == 0 ? 1 : (bytes + kStoredMax - 1) / kStoredMax;
  // Each piece: its 3-bit header, at most 7 bits to the byte boundary,
  // LEN and NLEN.
  return pieces * (3 + 7 + 32) + 8 * uint64_t{bytes};
}

void write_stored(BitWriter* w, const uint8_t* data, size_t bytes, bool last) {
  do {
    const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(bytes, kStoredMax));
    bytes -= piece;
    w->put(last && bytes == 0 ? 1 : 0, 3);  // BFINAL, BTYPE 00
    w->align();
    w->put(piece | uint64_t{~piece & 0xFFFFu} << 16, 32);
    w->flush();
    if (piece > 0) std::memcpy(w->out, data, piece);  // data may be null when empty
    w->out += piece;
    data += piece;
  } while (bytes > 0);
}

// Literal codes with their lengths in one word each: code << 5 | length.
// Four go between two writes (kDeflateMaxLiteralBits).
void write_literals(BitWriter* w, const uint8_t* p, size_t n, const uint32_t* table) {
  static_assert(4 * kDeflateMaxLiteralBits + 7 <= 64, "four literals fill at most the buffer");
  size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const uint32_t a = table[p[k]], b = table[p[k + 1]], c = table[p[k + 2]], d = table[p[k + 3]];
    w->put(a >> 5, a & 31);
    w->put(b >> 5, b & 31);
    w->put(c >> 5, c & 31);
    w->put(d >> 5, d & 31);
    w->flush();
  }
  for (; k < n; ++k) {
    const uint32_t a = table[p[k]];
    w->put(a >> 5, a & 31);
    w->flush();
  }
}

void write_dynamic(BitWriter* w, const uint8_t* data, const Block& b, const Match* matches,
                   const BlockCodes& c, bool last) {
  w->put(last ? 1 : 0, 1);
  w->put(2, 2);  // BTYPE 10: dynamic Huffman codes
  w->put(c.literal_lengths - 257, 5);
  w->put(c.distance_lengths - 1, 5);
  w->put(c.code_length_count - 4, 4);
  w->flush();
  for (uint32_t i = 0; i < c.code_length_count; ++i) {
    w->put(c.code_length_lengths[kCodeLengthOrder[i]], 3);
    w->flush();
  }
  for (uint32_t i = 0; i < c.header_codes; ++i) {
    const HeaderCode h = c.header[i];
    w->put(c.code_length_codes[h.symbol], c.code_length_lengths[h.symbol]);
    w->put(h.extra, kHeaderExtraBits[h.symbol]);
    w->flush();
  }

  uint32_t literal_table[256];
  for (uint32_t s = 0; s < 256; ++s) literal_table[s] = uint32_t{c.codes[s]} << 5 | c.lengths[s];
  // Each length's code and extra bits as one value: (code | extra << bits) << 5 | bits.
  uint32_t length_table[kMaxMatch + 1];
  for (uint32_t length = kMinMatch; length <= kMaxMatch; ++length) {
    const uint32_t code = kLengthCodes.code[length], symbol = 257 + code;
    const uint32_t bits = c.lengths[symbol];
    const uint32_t value = c.codes[symbol] | (length - kLengthCodes.base[code]) << bits;
    length_table[length] = value << 5 | (bits + kLengthCodes.extra_bits[code]);
  }
  const uint16_t* distance_codes = c.codes + kLiteralLengthSymbols;
  const uint8_t* distance_lengths = c.lengths + kLiteralLengthSymbols;

  const uint8_t* p = data + b.start;
  uint32_t at = 0;
  for (uint32_t m = 0; m < b.matches; ++m) {
    const Match& match = matches[m];
    write_literals(w, p + at, match.offset - at, literal_table);
    const uint32_t l = length_table[match.length];
    w->put(l >> 5, l & 31);
    w->put(distance_codes[match.distance - 1], distance_lengths[match.distance - 1]);
    w->flush();
    at = match.offset + match.length;
  }
  write_literals(w, p + at, b.end - b.start - at, literal_table);
  w->put(c.codes[kEndOfBlock], c.lengths[kEndOfBlock]);
  w->flush();
}

// The stream's Adler-32. zlib's takes a third of the encoder's time on a
// noisy photo; with SSE2, 16 bytes a step: per chunk of up to 256 steps,
// byte sums per position in 16 bits (at most 256 x 255) and the running
// sum of the step sums, from which the weighted sum follows.
uint32_t adler32_of(const uint8_t* p, size_t n) {
#if defined(__SSE2__)
  constexpr uint32_t kMod = 65521;
  uint64_t a = 1, b = 0;
  const __m128i zero = _mm_setzero_si128();
  while (n >= 16) {
    const size_t steps = std::min<size_t>(n / 16, 256);
    __m128i total = zero, running = zero, low = zero, high = zero;
    for (size_t g = 0; g < steps; ++g, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      total = _mm_add_epi64(total, _mm_sad_epu8(v, zero));
      running = _mm_add_epi64(running, total);
      low = _mm_add_epi16(low, _mm_unpacklo_epi8(v, zero));
      high = _mm_add_epi16(high, _mm_unpackhi_epi8(v, zero));
    }
    uint64_t sums[2], runs[2];
    uint16_t lanes[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), total);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(runs), running);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 8), high);
    // Byte k of step g counts 16 (steps - g) - k times into b.
    uint64_t weighted = 0;
    for (uint32_t k = 0; k < 16; ++k) weighted += uint64_t{k} * lanes[k];
    const uint64_t length = steps * 16;
    b = (b + length * a + 16 * (runs[0] + runs[1]) - weighted) % kMod;
    a = (a + sums[0] + sums[1]) % kMod;
    n -= length;
  }
  for (; n > 0; --n) {
    a += *p++;
    b += a;
  }
  return static_cast<uint32_t>((b % kMod) << 16 | (a % kMod));
#else
  return static_cast<uint32_t>(adler32_z(adler32_z(0, nullptr, 0), p, n));
#endif
}

}  // namespace

void huffman_code_lengths(const uint32_t* freq, uint32_t count, uint32_t max_bits,
                          uint8_t* lengths) {
  // The used symbols, least frequent first (ties by symbol): frequency
  // above, symbol in the low 9 bits.
  uint64_t keys[288];
  uint32_t n = 0;
  for (uint32_t s = 0; s < count; ++s) {
    lengths[s] = 0;
    if (freq[s] != 0) keys[n++] = uint64_t{freq[s]} << 9 | s;
  }
  if (n < 2) {
    // A decoder needs two codes of one bit: the used symbol and another.
    const uint32_t used = n == 1 ? static_cast<uint32_t>(keys[0] & 511) : 0;
    lengths[used] = 1;
    lengths[used == 0 ? 1 : 0] = 1;
    return;
  }
  std::sort(keys, keys + n);

  // Huffman's tree, merged from two queues that both stay in order of
  // weight: the sorted leaves (nodes 0..n-1) and the nodes made so far.
  uint64_t weight[2 * 288];
  uint16_t parent[2 * 288];
  for (uint32_t i = 0; i < n; ++i) weight[i] = keys[i] >> 9;
  uint32_t leaf = 0, inner = n;
  for (uint32_t made = n; made < 2 * n - 1; ++made) {
    uint32_t pair[2];
    for (uint32_t& pick : pair)
      pick = leaf < n && (inner == made || weight[leaf] <= weight[inner]) ? leaf++ : inner++;
    weight[made] = weight[pair[0]] + weight[pair[1]];
    parent[pair[0]] = parent[pair[1]] = static_cast<uint16_t>(made);
  }
  // Depths from the root down: a parent always comes after its children.
  uint16_t depth[2 * 288];
  depth[2 * n - 2] = 0;
  for (uint32_t i = 2 * n - 2; i-- > 0;) depth[i] = static_cast<uint16_t>(depth[parent[i]] + 1);

  // Codes per length, the deep ones cut to max_bits. Kraft's sum, counted
  // in units of 2^-max_bits, must come to exactly `full`.
  uint32_t per_length[kDeflateMaxBits + 1] = {};
  for (uint32_t i = 0; i < n; ++i) ++per_length[std::min<uint32_t>(depth[i], max_bits)];
  const uint64_t full = uint64_t{1} << max_bits;
  uint64_t sum = 0;
  for (uint32_t l = 1; l <= max_bits; ++l) sum += uint64_t{per_length[l]} << (max_bits - l);
  // Over full (the cut made codes too short): lengthen the longest code
  // that can still grow, taking the least from the code's efficiency.
  while (sum > full) {
    uint32_t l = max_bits - 1;
    while (per_length[l] == 0) --l;
    --per_length[l];
    ++per_length[l + 1];
    sum -= uint64_t{1} << (max_bits - l - 1);
  }
  // Under full (that overshot): shorten a code of the greatest length in
  // use. Every term of the sum is a multiple of that length's unit, so the
  // sum never passes full.
  while (sum < full) {
    uint32_t l = max_bits;
    while (per_length[l] == 0) --l;
    --per_length[l];
    ++per_length[l - 1];
    sum += uint64_t{1} << (max_bits - l);
  }
  // The shortest lengths to the most frequent symbols.
  uint32_t l = 1;
  for (uint32_t i = n; i-- > 0;) {
    while (per_length[l] == 0) ++l;
    lengths[keys[i] & 511] = static_cast<uint8_t>(l);
    --per_length[l];
  }
}

bool fast_zlib_stream(const uint8_t* data, size_t size, uint32_t pixel_bytes,
                      std::vector<uint8_t>* out) {
  if (pixel_bytes < 1 || pixel_bytes > kDeflateMaxPixelBytes) return false;
  // No block is larger than stored, and a block ends at kDeflateBlockTokens
  // tokens (as many bytes at least) or at the end: the room for it all.
  const size_t blocks = size / kDeflateBlockTokens + 1;
  const size_t bound = size + 5 * (size / kStoredMax) + 16 * blocks + 64;
  const size_t origin = out->size();
  out->reserve(origin + bound);
  out->push_back(0x78);  // deflate, 32 KiB window
  out->push_back(0x01);  // the fastest level; a multiple of 31 with the first byte

  std::vector<Match> matches(kDeflateBlockTokens);
  Block block;
  BlockCodes codes;
  BitWriter w;
  size_t start = 0;
  bool last = false;
  while (!last) {
    scan_block(data, size, start, pixel_bytes, &block, matches.data());
    last = block.end == size;
    build_codes(block, &codes);
    const size_t span = block.end - block.start;
    const bool stored = stored_bits(span) < codes.bits;
    // With the up to 7 bits still waiting, and 8 bytes for flush().
    const size_t need = (stored ? stored_bits(span) : codes.bits) / 8 + 2 + 8;
    const size_t used = w.out == nullptr ? out->size() : static_cast<size_t>(w.out - out->data());
    out->resize(used + need);
    w.out = out->data() + used;
    if (stored)
      write_stored(&w, data + block.start, span, last);
    else
      write_dynamic(&w, data, block, matches.data(), codes, last);
    start = block.end;
  }
  w.align();
  out->resize(static_cast<size_t>(w.out - out->data()));
  const uint32_t adler = adler32_of(data, size);
  for (uint32_t shift = 32; shift > 0; shift -= 8)
    out->push_back(static_cast<uint8_t>(adler >> (shift - 8)));
  return true;
}

}  // namespace nailscope
