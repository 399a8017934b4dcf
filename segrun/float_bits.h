// Single-precision finiteness from the bit pattern (an exponent of all ones
// is an infinity or a NaN), so that neither the transforms nor the session
// import a library routine for it.
#ifndef SEGRUN_FLOAT_BITS_H
#define SEGRUN_FLOAT_BITS_H

#include <stdint.h>

namespace nailfloat {

inline bool is_finite(float value) {
  uint32_t bits;
  __builtin_memcpy(&bits, &value, sizeof bits);
  return (bits & 0x7F800000u) != 0x7F800000u;
}

}  // namespace nailfloat

#endif
