// Byte work four bytes at a time in a 32-bit word, for the plain forms: no
// byte ever carries or borrows into its neighbour, so each result byte is
// the byte-by-byte result and byte order does not matter.
#ifndef SEGRUN_ROWS_BYTE_WORDS_H
#define SEGRUN_ROWS_BYTE_WORDS_H

#include <stdint.h>

namespace nailrows {
namespace bytewords {

// The loads and stores may be unaligned; memcpy keeps them well defined and
// compiles to one access.
inline uint32_t load4(const uint8_t* at) {
  uint32_t word;
  __builtin_memcpy(&word, at, 4);
  return word;
}
inline void store4(uint8_t* at, uint32_t word) { __builtin_memcpy(at, &word, 4); }

constexpr uint32_t kHighBits = 0x80808080u;

// 0xFF in the bytes where a >= b (unsigned), else 0. Decided by the high
// bits where they differ, else by bit 7 of (a | 0x80) - (b & 0x7F), the
// difference of the low seven bits plus 128, which never borrows.
inline uint32_t at_least_bytes(uint32_t a, uint32_t b) {
  const uint32_t low_ge = (a | kHighBits) - (b & ~kHighBits);
  const uint32_t ge = ((a & ~b) | (low_ge & ~(a ^ b))) & kHighBits;
  return (ge >> 7) * 0xFFu;
}

// Byte by byte min(a, b) and max(a, b).
inline uint32_t min_bytes(uint32_t a, uint32_t b) { return a ^ ((a ^ b) & at_least_bytes(a, b)); }
inline uint32_t max_bytes(uint32_t a, uint32_t b) { return b ^ ((a ^ b) & at_least_bytes(a, b)); }

// Byte by byte (0 - m) & 0xFF, the borrow-free subtraction (as in Hacker's
// Delight): c & negate_bytes(m) is c & -m per byte.
inline uint32_t negate_bytes(uint32_t m) {
  return (kHighBits - (m & ~kHighBits)) ^ (~m & kHighBits);
}

}  // namespace bytewords
}  // namespace nailrows

#endif
