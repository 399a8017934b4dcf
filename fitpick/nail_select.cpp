// Group selection: the interface version, the byte-mask check, and the
// decision which of 109 point groups lie wholly inside a confident nail mask.
// The caller's point_state doubles as the verdict cache, so nothing is
// allocated; the only library call is the fill that clears it.
#include "fitpick.h"

#if defined(__ARM_FEATURE_SIMD32)
#include <arm_acle.h>
#endif

namespace {

constexpr uint8_t kNailPixel = 1;

// ----------------------------------------------------------------- mask check

// One load per byte, in order, and none past the first invalid byte: a
// wider load would read bytes that the check promises not to touch. Sixteen
// bytes per round keep the loop's own instructions off most bytes.
int32_t mask_valid(const uint8_t* mask, uint32_t length) {
  if (mask == nullptr || length == 0) return 0;
  const uint8_t* byte = mask;
  const uint8_t* const end = mask + length;
  while (end - byte >= 16) {
    for (uint32_t i = 0; i < 16; ++i)
      if (byte[i] > 1) return 0;
    byte += 16;
  }
  for (; byte != end; ++byte)
    if (*byte > 1) return 0;
  return 1;
}

// ----------------------------------------------------------------- acceptance

bool in_range(uint32_t value, uint32_t lowest, uint32_t highest) {
  return value >= lowest && value <= highest;
}

// Pointers, sizes and limits, checked before any input byte is read.
bool arguments_accepted(const uint8_t* mask, const uint8_t* confidence, uint32_t width,
                        uint32_t height, const uint32_t* point_pixels, uint32_t point_count,
                        const uint32_t* group_offsets, const uint32_t* group_members,
                        uint32_t member_count, uint32_t margin, uint32_t threshold,
                        const uint8_t* point_state) {
  if (confidence == nullptr || mask == nullptr) return false;
  if (group_offsets == nullptr || point_pixels == nullptr) return false;
  if (point_state == nullptr || group_members == nullptr) return false;
  if (!in_range(height, 1, NAIL_GRID_MAX_SIDE) || !in_range(width, 1, NAIL_GRID_MAX_SIDE))
    return false;
  if (!in_range(margin, NAIL_MARGIN_MIN, NAIL_MARGIN_MAX)) return false;
  if (point_count == 0 || !in_range(threshold, NAIL_THRESHOLD_MIN, NAIL_THRESHOLD_MAX))
    return false;
  if (point_count > width * height || member_count == 0) return false;
  return true;
}

// Every group starts where the previous one ends, holds at least one member,
// and the last one ends at member_count.
bool offsets_accepted(const uint32_t* group_offsets, uint32_t member_count) {
  if (group_offsets[0] != 0) return false;
  if (group_offsets[NAIL_GROUP_COUNT] != member_count) return false;
  for (uint32_t k = 1; k <= NAIL_GROUP_COUNT; ++k) {
    if (group_offsets[k] <= group_offsets[k - 1]) return false;
    if (group_offsets[k] > member_count) return false;
  }
  return true;
}

// True when every entry is below limit.
bool entries_below(const uint32_t* entries, uint32_t count, uint32_t limit) {
  for (uint32_t i = 0; i < count; ++i)
    if (entries[i] >= limit) return false;
  return true;
}

// ------------------------------------------------------------------- judging

// What a point's square is judged against; fixed for one call.
struct Image {
  const uint8_t* mask;
  const uint8_t* confidence;
  uint32_t width;
  uint32_t height;
  uint32_t margin;
  uint8_t threshold;
};

// ----------------------------------------------------- rows of the square

// A word of the widest integer the machine loads in one instruction. Words
// are read with memcpy, which compiles to one load where the target allows
// unaligned ones (ARMv7-A, x86).
#if UINTPTR_MAX > 0xFFFFFFFFu
using WideWord = uint64_t;
#else
using WideWord = uint32_t;
#endif

template <typename Word>
Word load_word(const uint8_t* bytes) {
  Word w;
  __builtin_memcpy(&w, bytes, sizeof w);
  return w;
}

template <typename Word>
constexpr Word every_byte(uint8_t value) {
  return static_cast<Word>(~Word{0} / 0xFF * value);
}

// Nonzero when some byte of confidence lies below the threshold byte in the
// same place of thresholds (every byte the threshold).
#if defined(__ARM_FEATURE_SIMD32)
// ARM's saturating byte subtraction (ARMv6 and later, no NEON needed): a
// byte of threshold - confidence stays 0 exactly when confidence >= threshold.
inline uint32_t below(uint32_t confidence, uint32_t thresholds) {
  return __uqsub8(thresholds, confidence);
}
#endif

// Per byte without carries between bytes: with H the top bit of each byte,
// d = (c | H) - (t & ~H) keeps d's top bit set exactly when the low seven
// bits of c are at least those of t. c < t when c's top bit is below t's,
// or when the top bits agree and d's top bit is clear.
template <typename Word>
Word below_portable(Word confidence, Word thresholds) {
  const Word high = every_byte<Word>(0x80);
  const Word d = (confidence | high) - (thresholds & ~high);
  return ((~confidence & thresholds) | (~(confidence ^ thresholds) & ~d)) & high;
}

#if !defined(__ARM_FEATURE_SIMD32)
inline uint32_t below(uint32_t confidence, uint32_t thresholds) {
  return below_portable(confidence, thresholds);
}
#endif
inline uint64_t below(uint64_t confidence, uint64_t thresholds) {
  return below_portable(confidence, thresholds);
}

// Nonzero unless every byte of the word is a nail pixel at or above the
// threshold.
template <typename Word>
Word word_fails(const uint8_t* mask, const uint8_t* confidence, Word thresholds) {
  return (load_word<Word>(mask) ^ every_byte<Word>(kNailPixel)) |
         below(load_word<Word>(confidence), thresholds);
}

// Whether every pixel of `side` rows of `side` pixels passes, a word at a
// time: whole words from the row's start, then a last pixel on its own, or a
// last word that ends at the row's end and overlaps its neighbour. Needs
// side >= sizeof(Word), so that no word leaves the square. A row stops the
// scan as soon as it fails; which pixel of it failed first does not change
// the verdict. Kept out of line, so that the group loop's live values do
// not crowd the scan's registers (GCC then spills the thresholds word).
template <typename Word>
__attribute__((noinline)) bool square_passes_words(const uint8_t* mask, const uint8_t* confidence,
                                                   uint32_t width, uint32_t side,
                                                   uint8_t threshold) {
  constexpr uint32_t kWordBytes = sizeof(Word);
  const Word thresholds = every_byte<Word>(threshold);
  const uint32_t whole = side / kWordBytes * kWordBytes;
  const uint32_t rest = side - whole;
  // Rows are reached by adding the width to an index, so no pointer is ever
  // formed beyond the buffers.
  uint32_t row_start = 0;
  for (uint32_t row = 0; row < side; ++row) {
    const uint8_t* mask_row = mask + row_start;
    const uint8_t* confidence_row = confidence + row_start;
    Word fails = 0;
    for (uint32_t k = 0; k < whole; k += kWordBytes)
      fails |= word_fails(mask_row + k, confidence_row + k, thresholds);
    if (rest > 1)
      fails |=
          word_fails(mask_row + side - kWordBytes, confidence_row + side - kWordBytes, thresholds);
    if (fails != 0) return false;
    if (rest == 1) {
      if (mask_row[whole] != kNailPixel) return false;
      if (confidence_row[whole] < threshold) return false;
    }
    row_start += width;
  }
  return true;
}

// The same, a pixel at a time: mask byte, then confidence, up to the first
// pixel that fails. For squares narrower than a word.
bool square_passes_bytes(const uint8_t* mask, const uint8_t* confidence, uint32_t width,
                         uint32_t side, uint8_t threshold) {
  uint32_t row_start = 0;
  for (uint32_t row = 0; row < side; ++row) {
    const uint8_t* mask_row = mask + row_start;
    const uint8_t* confidence_row = confidence + row_start;
    for (uint32_t column = 0; column < side; ++column) {
      if (mask_row[column] != kNailPixel) return false;
      if (confidence_row[column] < threshold) return false;
    }
    row_start += width;
  }
  return true;
}

// Whether every pixel of the square centred on (x, y) is a nail pixel at or
// above the threshold. The caller has made sure that the square lies inside
// the image, so every byte read lies inside it too.
bool square_passes(const Image& image, uint32_t x, uint32_t y) {
  const uint32_t side = 2 * image.margin + 1;
  const uint32_t start = (y - image.margin) * image.width + (x - image.margin);
  const uint8_t* mask = image.mask + start;
  const uint8_t* confidence = image.confidence + start;
  if (side >= sizeof(WideWord))
    return square_passes_words<WideWord>(mask, confidence, image.width, side, image.threshold);
  if (side >= sizeof(uint32_t))
    return square_passes_words<uint32_t>(mask, confidence, image.width, side, image.threshold);
  return square_passes_bytes(mask, confidence, image.width, side, image.threshold);
}

// The square may touch the image's edge but not cross it.
uint8_t judge_point(const Image& image, uint32_t pixel) {
  const uint32_t x = pixel % image.width;
  const uint32_t y = pixel / image.width;
  const uint32_t margin = image.margin;
  if (x < margin || y < margin) return NAIL_POINT_DOES_NOT_FIT;
  if (x + margin >= image.width || y + margin >= image.height) return NAIL_POINT_DOES_NOT_FIT;
  return square_passes(image, x, y) ? NAIL_POINT_FITS : NAIL_POINT_DOES_NOT_FIT;
}

// Members in table order; each point is judged on first sight and its
// verdict stored, and the first member that does not fit ends the group.
bool group_selected(const Image& image, const uint32_t* point_pixels, const uint32_t* members,
                    uint32_t begin, uint32_t end, uint8_t* point_state) {
  for (uint32_t k = begin; k < end; ++k) {
    const uint32_t point = members[k];
    if (point_state[point] == NAIL_POINT_NOT_JUDGED)
      point_state[point] = judge_point(image, point_pixels[point]);
    if (point_state[point] != NAIL_POINT_FITS) return false;
  }
  return true;
}

int32_t select_109(const uint8_t* mask, const uint8_t* confidence, uint32_t width, uint32_t height,
                   const uint32_t* point_pixels, uint32_t point_count,
                   const uint32_t* group_offsets, const uint32_t* group_members,
                   uint32_t member_count, uint32_t margin, uint32_t threshold, uint8_t* point_state,
                   uint8_t* selection) {
  if (selection == nullptr) return -1;
  // Cleared first, so that every refusal below leaves an empty selection.
  __builtin_memset(selection, 0, NAIL_SELECTION_BYTES);
  if (!arguments_accepted(mask, confidence, width, height, point_pixels, point_count, group_offsets,
                          group_members, member_count, margin, threshold, point_state))
    return -1;
  // The whole table is checked before the first verdict is written, so a
  // refused call leaves point_state as the caller passed it.
  if (!offsets_accepted(group_offsets, member_count)) return -1;
  if (!entries_below(point_pixels, point_count, width * height)) return -1;
  if (!entries_below(group_members, member_count, point_count)) return -1;

  __builtin_memset(point_state, NAIL_POINT_NOT_JUDGED, point_count);
  const Image image{mask, confidence, width, height, margin, static_cast<uint8_t>(threshold)};
  for (uint32_t group = 0; group < NAIL_GROUP_COUNT; ++group) {
    if (group_selected(image, point_pixels, group_members, group_offsets[group],
                       group_offsets[group + 1], point_state))
      selection[group >> 3] |= static_cast<uint8_t>(1u << (group & 7u));
  }
  return 0;
}

}  // namespace

extern "C" {

FITPICK_API int32_t nail_selection_abi_version(void) { return NAIL_SELECTION_ABI_VERSION; }

FITPICK_API int32_t nail_mask_valid(const uint8_t* mask, uint32_t length) {
  return mask_valid(mask, length);
}

FITPICK_API int32_t nail_select_109(const uint8_t* mask, const uint8_t* confidence, uint32_t width,
                                    uint32_t height, const uint32_t* point_pixels,
                                    uint32_t point_count, const uint32_t* group_offsets,
                                    const uint32_t* group_members, uint32_t member_count,
                                    uint32_t margin, uint32_t threshold, uint8_t* point_state,
                                    uint8_t* selection) {
  return select_109(mask, confidence, width, height, point_pixels, point_count, group_offsets,
                    group_members, member_count, margin, threshold, point_state, selection);
}

}  // extern "C"
