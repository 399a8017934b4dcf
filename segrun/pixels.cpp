// The three stateless transforms of a frame: NV12 to packed RGB, quantised
// model output to mask and confidence, and model grid to camera grid.
// No allocation and no library calls; the row kernels are in rows/, and
// rows_select.h chooses the set of them that these drivers call.
#include "segrun.h"

#include "float_bits.h"
#include "rows/rows_select.h"

namespace {

namespace rows = nailrows::rows;

constexpr uint32_t kMaxSide = 4096;
constexpr uint32_t kMaxRowStride = 16384;
constexpr uint32_t kMaxCount = kMaxSide * kMaxSide;

// ---------------------------------------------------------------- NV12 to RGB

// Source index of every target column. The position is carried by repeated
// double-precision addition, not recomputed from the column number: where an
// exact centre is a whole number the sum may land just below it, and that is
// the column taken. False when an index reaches the source width (a guard
// that accepted arguments never trip).
bool build_column_table(uint32_t camera_width, uint32_t rgb_width,
                        uint16_t* columns) {
  const double step = static_cast<double>(camera_width) / static_cast<double>(rgb_width);
  double position = step * 0.5;
  for (uint32_t i = 0; i < rgb_width; ++i) {
    const uint32_t index = static_cast<uint32_t>(position);
    if (index >= camera_width) return false;
    columns[i] = static_cast<uint16_t>(index);
    position += step;
  }
  return true;
}

// A table that maps every column to itself lets rows convert straight from
// the frame. Decided from the table itself, so it holds whatever the sizes.
bool columns_identity(const uint16_t* columns, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (columns[i] != i) return false;
  return true;
}

bool nv12_arguments_valid(const uint8_t* nv12, uint32_t camera_width,
                          uint32_t camera_height, uint32_t row_stride,
                          const uint8_t* rgb, uint32_t rgb_width,
                          uint32_t rgb_height) {
  if (rgb == nullptr || nv12 == nullptr) return false;
  if (camera_width < 2 || camera_width > kMaxSide) return false;
  if (camera_height < 2 || camera_height > kMaxSide) return false;
  if ((camera_width & 1u) != 0 || (camera_height & 1u) != 0) return false;
  if (row_stride > kMaxRowStride || camera_width > row_stride) return false;
  if (rgb_width < 1 || rgb_width > kMaxSide) return false;
  if (rgb_height < 1 || rgb_height > kMaxSide) return false;
  return true;
}

int32_t convert_nv12(const uint8_t* nv12, uint32_t nv12_size,
                     uint32_t camera_width, uint32_t camera_height,
                     uint32_t row_stride, uint8_t* rgb, uint32_t capacity,
                     uint32_t rgb_width, uint32_t rgb_height) {
  if (!nv12_arguments_valid(nv12, camera_width, camera_height, row_stride, rgb,
                            rgb_width, rgb_height))
    return -1;
  const uint32_t luma_bytes = row_stride * camera_height;
  if (luma_bytes + luma_bytes / 2 > nv12_size) return -2;
  const uint32_t rgb_row_bytes = rgb_width * 3;
  if (rgb_row_bytes * rgb_height > capacity) return -2;

  uint16_t columns[kMaxSide];
  if (!build_column_table(camera_width, rgb_width, columns)) return -2;
  const bool identity = columns_identity(columns, rgb_width);
  nailrows::StridedShuffles shuffles;
  const uint32_t stride = rows::kStridedRows ? rows::strided_step(columns, rgb_width) : 0;
  if (stride != 0) rows::prepare_strided(columns[0], stride, &shuffles);

  const uint8_t* chroma = nv12 + luma_bytes;
  const double step = static_cast<double>(camera_height) / static_cast<double>(rgb_height);
  double position = step * 0.5;
  uint32_t previous_y = camera_height;  // no row yet
  for (uint32_t j = 0; j < rgb_height; ++j) {
    const uint32_t y = static_cast<uint32_t>(position);
    if (y >= camera_height) return -2;
    uint8_t* out = rgb + j * rgb_row_bytes;
    const uint8_t* luma_row = nv12 + y * row_stride;
    const uint8_t* chroma_row = chroma + (y / 2) * row_stride;
    if (y == previous_y) {  // enlarging: the same source row gives the same bytes
      rows::copy_row(out - rgb_row_bytes, out, rgb_row_bytes);
    } else if (identity) {
      rows::nv12_row_rgb(luma_row, chroma_row, out, rgb_width);
    } else if (stride != 0) {
      rows::strided_row_rgb(luma_row, chroma_row, shuffles, camera_width, columns, out,
                            rgb_width);
    } else {
      rows::sampled_row_rgb(luma_row, chroma_row, columns, out, rgb_width);
    }
    previous_y = y;
    position += step;
  }
  return 0;
}

// ----------------------------------------------------------- probability mask

// One single-precision multiplication of an exact difference; the output
// kernels perform the same operations, so they see the same value.
inline float dequantise(int32_t quantised, int32_t zero_point, float scale) {
  return static_cast<float>(quantised - zero_point) * scale;
}

// NaN fails both comparisons and the infinities fail one, so this is also
// the finiteness test.
inline bool is_probability(float p) { return p >= 0.0f && p <= 1.0f; }

// Whether every value dequantises into 0..1, decided from the extremes.
// p is nondecreasing in q: q - zero_point and its conversion are exact,
// multiplying by a positive scale is increasing and rounding to nearest is
// nondecreasing. So the values that pass form one unbroken range of q, and
// the array passes exactly when its lowest and highest values do; when it
// fails, some value fails, as a value-by-value pass would find.
bool all_probabilities(const int8_t* quantised, uint32_t count,
                       int32_t zero_point, float scale) {
  int8_t lowest;
  int8_t highest;
  rows::int8_range(quantised, count, &lowest, &highest);
  return is_probability(dequantise(lowest, zero_point, scale)) &&
         is_probability(dequantise(highest, zero_point, scale));
}

// The least quantised value whose probability reaches one half, or 128 when
// none does. p is nondecreasing in q, so the values that reach it are the
// run from there to 127 and a binary search finds its start.
int32_t lowest_marked(int32_t zero_point, float scale) {
  int32_t low = -128;
  int32_t high = 128;
  while (low < high) {
    const int32_t middle = low + (high - low) / 2;
    if (dequantise(middle, zero_point, scale) >= 0.5f)
      high = middle;
    else
      low = middle + 1;
  }
  return low;
}

int32_t probability_mask(const int8_t* quantised, uint32_t count,
                         int32_t zero_point, float scale, uint8_t* mask,
                         uint8_t* confidence, uint32_t capacity) {
  if (mask == nullptr || quantised == nullptr) return -1;
  if (confidence == nullptr || count == 0 || count > kMaxCount) return -1;
  if (count > capacity) return -1;
  if (!nailfloat::is_finite(scale)) return -1;
  if (!(scale > 0.0f)) return -1;
  if (zero_point < -128 || zero_point > 127) return -1;

  if (!all_probabilities(quantised, count, zero_point, scale)) return -2;
  rows::dequantise_row(quantised, count, zero_point, scale,
                           lowest_marked(zero_point, scale), mask, confidence);
  return 0;
}

// ------------------------------------------------------------ mask to camera
//
// Camera pixel (x, y) covers source columns x0..x1-1 and rows y0..y1-1 with
//   x0 = floor(x * mw / cw),  x1 = floor(((x + 1) * mw + cw - 1) / cw)
// and likewise for rows. It is marked when all those cells are, and then
// takes their lowest confidence. Both results are minima over the rectangle:
// of the mask bytes, and of the premasked confidences (rows/cover_rows.cpp). Minima
// split freely, so a camera row is built as the minimum over its source rows
// (vertical) of the minimum over each pixel's columns (horizontal), and the
// column ranges are stepped, never divided per pixel.

// floor((step * i + start) / divisor) for i = 0, 1, 2, ..., carried as a
// quotient and remainder: step * i + start = quotient * divisor + remainder
// with 0 <= remainder < divisor. Adding step adds step / divisor to the
// quotient and step % divisor to the remainder, which then needs at most one
// carry.
struct FloorStepper {
  uint32_t quotient, remainder, step_quotient, step_remainder, divisor;

  FloorStepper(uint32_t step, uint32_t start, uint32_t divisor_)
      : quotient(start / divisor_), remainder(start % divisor_),
        step_quotient(step / divisor_), step_remainder(step % divisor_),
        divisor(divisor_) {}

  void next() {
    quotient += step_quotient;
    remainder += step_remainder;
    if (remainder >= divisor) {
      remainder -= divisor;
      ++quotient;
    }
  }
};

constexpr uint64_t kEveryByte = 0x0101010101010101ull;

// Writes length bytes of value at out; room is the number of bytes from out
// to the end of the row. A short run is one 8-byte store when the row has
// room for it: the bytes past the run are written again by the pixels that
// follow, which the row walk fills in increasing order up to its end.
inline void fill_run(uint8_t* out, uint8_t value, uint32_t length, uint32_t room) {
  const uint64_t pattern = value * kEveryByte;
  if (length <= 8 && room >= 8) {
    __builtin_memcpy(out, &pattern, 8);
    return;
  }
  if (length < 8) {
    for (uint32_t i = 0; i < length; ++i) out[i] = value;
    return;
  }
  uint32_t i = 0;
  for (; i + 8 <= length; i += 8) __builtin_memcpy(out + i, &pattern, 8);
  if (i < length) __builtin_memcpy(out + length - 8, &pattern, 8);
}

inline uint8_t premasked(uint8_t mask, uint8_t confidence) {
  return confidence & static_cast<uint8_t>(0u - mask);
}

// Enlarging a row (camera_width > mask_width): every pixel covers one cell
// or two neighbours. Cell c alone covers the columns from
// ceil(c * cw / mw) to floor((c + 1) * cw / mw) - 1 (x0 = c, x1 = c + 1
// solved for x), and when (c + 1) * cw / mw is not whole the column at its
// floor straddles cells c and c + 1 (x0 = c, x1 = c + 2). Walking the cells
// writes each pixel once, in order, as runs.
void enlarge_row(const uint8_t* mask, const uint8_t* confidence,
                 uint32_t mask_width, uint8_t* out_mask, uint8_t* out_confidence,
                 uint32_t camera_width) {
  FloorStepper end(camera_width, camera_width, mask_width);  // (c + 1) * cw / mw
  uint32_t x = 0;
  for (uint32_t c = 0; c < mask_width; ++c, end.next()) {
    const uint8_t m = mask[c];
    const uint8_t v = premasked(m, confidence[c]);
    const uint32_t length = end.quotient - x;
    fill_run(out_mask + x, m, length, camera_width - x);
    fill_run(out_confidence + x, v, length, camera_width - x);
    x = end.quotient;
    if (end.remainder != 0) {  // never for the last cell, whose end is cw
      const uint8_t m_next = mask[c + 1];
      const uint8_t v_next = premasked(m_next, confidence[c + 1]);
      out_mask[x] = m & m_next;
      out_confidence[x] = v < v_next ? v : v_next;
      ++x;
    }
  }
}

// Reducing a row (camera_width < mask_width), from a premasked row whose
// bytes at i hold minima over [i, i + window) (window_min_widen). A pixel's
// cover width x1 - x0 lies in ceil(r)..ceil(r) + 1 for r = mw / cw, and the
// window is the largest power of two at most ceil(r), so the two windows at
// x0 and x1 - window lie inside the cover and together span it.
void reduce_row(const uint8_t* mask, const uint8_t* confidence,
                uint32_t mask_width, uint32_t window, uint8_t* out_mask,
                uint8_t* out_confidence, uint32_t camera_width) {
  FloorStepper x0(mask_width, 0, camera_width);
  FloorStepper x1(mask_width, mask_width + camera_width - 1, camera_width);
  for (uint32_t x = 0; x < camera_width; ++x, x0.next(), x1.next()) {
    const uint32_t a = x0.quotient;
    const uint32_t b = x1.quotient - window;
    out_mask[x] = mask[a] < mask[b] ? mask[a] : mask[b];
    out_confidence[x] = confidence[a] < confidence[b] ? confidence[a] : confidence[b];
  }
}

// Largest power of two at most ceil(mask_width / camera_width).
uint32_t reduce_window(uint32_t mask_width, uint32_t camera_width) {
  const uint32_t widest_floor = (mask_width + camera_width - 1) / camera_width;
  uint32_t window = 1;
  while (window * 2 <= widest_floor) window *= 2;
  return window;
}

// A mask row and its confidence row, as scratch.
struct RowPair {
  uint8_t mask[kMaxSide];
  uint8_t confidence[kMaxSide];
};

struct CoverGrid {
  const uint8_t* mask;
  const uint8_t* confidence;
  uint32_t mask_width, mask_height;
  uint8_t* camera_mask;
  uint8_t* camera_confidence;
  uint32_t camera_width, camera_height;
};

// Minimum of source rows y0..y1-1 into the row buffers, premasked.
void combine_rows(const CoverGrid& g, uint32_t y0, uint32_t y1, RowPair* rows) {
  const uint32_t w = g.mask_width;
  rows::cover_rows_premasked(g.mask + y0 * w, g.confidence + y0 * w, w, y1 - y0,
                                 rows->mask, rows->confidence, w);
}

// How every camera row maps its columns, decided once per call so that no
// row divides: the whole factors (0 when the sizes have none) and the
// reduction window.
struct ColumnPlan {
  uint32_t reduce_factor;   // mw / cw when cw < mw divides it
  uint32_t enlarge_factor;  // cw / mw when mw < cw divides it
  uint32_t window;

  explicit ColumnPlan(const CoverGrid& g) : reduce_factor(0), enlarge_factor(0), window(1) {
    const uint32_t w = g.mask_width;
    const uint32_t cw = g.camera_width;
    if (cw < w) {
      window = reduce_window(w, cw);
      if (w % cw == 0) reduce_factor = w / cw;
    } else if (cw > w && cw % w == 0) {
      enlarge_factor = cw / w;
    }
  }
};

// The camera row of source rows y0..y1-1 into out_mask and out_confidence,
// with the row buffers as scratch.
void map_row(const CoverGrid& g, uint32_t y0, uint32_t y1, const ColumnPlan& plan,
             RowPair* scratch, uint8_t* out_mask, uint8_t* out_confidence) {
  const uint32_t w = g.mask_width;
  const uint32_t cw = g.camera_width;
  const uint32_t window = plan.window;
  if (cw < w) {
    combine_rows(g, y0, y1, scratch);
    if (plan.reduce_factor != 0 && plan.reduce_factor <= 8) {
      // A small whole factor k: pixel x covers exactly [kx, kx + k); take
      // the minima over k bytes in one pass, then every k-th of them.
      const uint32_t k = plan.reduce_factor;
      if (rows::kBlockMinRows) {  // both steps in one pass
        rows::block_min(scratch->mask, scratch->confidence, k, out_mask, out_confidence, cw);
        return;
      }
      rows::window_min_span(scratch->mask, w, k);
      rows::window_min_span(scratch->confidence, w, k);
      rows::pick_every(scratch->mask, scratch->confidence, k, out_mask,
                           out_confidence, cw);
      return;
    }
    for (uint32_t half = 1; half < window; half *= 2) {
      rows::window_min_widen(scratch->mask, w, half);
      rows::window_min_widen(scratch->confidence, w, half);
    }
    if (plan.reduce_factor != 0) {
      // A larger whole factor k: widen the windows from `window` to k
      // (k <= 2 * window), then each pixel is one window.
      const uint32_t k = plan.reduce_factor;
      if (k > window) {
        rows::window_min_widen(scratch->mask, w, k - window);
        rows::window_min_widen(scratch->confidence, w, k - window);
      }
      rows::pick_every(scratch->mask, scratch->confidence, k, out_mask,
                           out_confidence, cw);
      return;
    }
    reduce_row(scratch->mask, scratch->confidence, w, window, out_mask,
               out_confidence, cw);
    return;
  }
  const uint8_t* mask = g.mask + y0 * w;
  const uint8_t* confidence = g.confidence + y0 * w;
  if (y1 - y0 > 1) {
    combine_rows(g, y0, y1, scratch);
    mask = scratch->mask;
    confidence = scratch->confidence;
  }
  if (cw == w) {  // x0 = x, x1 = x + 1
    rows::cover_row_premask(mask, confidence, out_mask, out_confidence, w);
  } else if (plan.enlarge_factor != 0) {
    // A whole factor k: x0 = floor(x / k) and x1 = x0 + 1, so each cell
    // becomes a run of k pixels.
    const uint32_t k = plan.enlarge_factor;
    rows::cover_row_premask(mask, confidence, scratch->mask, scratch->confidence, w);
    rows::repeat_bytes(scratch->mask, w, k, out_mask);
    rows::repeat_bytes(scratch->confidence, w, k, out_confidence);
  } else {
    enlarge_row(mask, confidence, w, out_mask, out_confidence, cw);
  }
}

// Source rows y0..y1-1 of camera row y and of the rows after it, stepped
// rather than divided for each row.
struct RowSpan {
  FloorStepper first, end;  // y0, and y1 = ceil((y + 1) * mh / ch)

  explicit RowSpan(const CoverGrid& g)
      : first(g.mask_height, 0, g.camera_height),
        end(g.mask_height, g.mask_height + g.camera_height - 1, g.camera_height) {}
  uint32_t y0() const { return first.quotient; }
  uint32_t y1() const { return end.quotient; }
  void next() {
    first.next();
    end.next();
  }
};

void map_grid(const CoverGrid& g) {
  const uint32_t cw = g.camera_width;
  const ColumnPlan plan(g);
  RowPair scratch;
  RowSpan span(g);  // at row y
  uint32_t previous_y0 = g.mask_height;  // no row yet
  uint32_t previous_y1 = g.mask_height;
  uint32_t y = 0;
  while (y < g.camera_height) {
    const uint32_t y0 = span.y0();
    const uint32_t y1 = span.y1();
    uint8_t* out_mask = g.camera_mask + y * cw;
    uint8_t* out_confidence = g.camera_confidence + y * cw;
    RowSpan next = span;  // at row y + 1
    next.next();
    if (y0 == previous_y0 && y1 == previous_y1) {
      // Enlarging vertically: the same source rows give the same bytes, for
      // this row and those after it that share its source rows.
      uint32_t copies = 1;
      while (y + copies < g.camera_height && next.y0() == y0 && next.y1() == y1) {
        ++copies;
        next.next();
      }
      rows::replicate_row(out_mask - cw, cw, copies);
      rows::replicate_row(out_confidence - cw, cw, copies);
      y += copies;
      span = next;
      continue;
    }
    if (y1 - y0 == 2 && y > 0 && y + 1 < g.camera_height && previous_y0 == y0 &&
        previous_y1 == y0 + 1 && next.y0() == y0 + 1 && next.y1() == y0 + 2) {
      // A row straddling two source rows between rows that cover each of
      // them alone: it is their minimum. Map the next row first.
      map_row(g, y0 + 1, y0 + 2, plan, &scratch, out_mask + cw, out_confidence + cw);
      rows::cover_row_min2(out_mask - cw, out_confidence - cw, out_mask + cw,
                               out_confidence + cw, out_mask, out_confidence, cw);
      previous_y0 = y0 + 1;
      previous_y1 = y0 + 2;
      y += 2;
      next.next();
      span = next;
      continue;
    }
    map_row(g, y0, y1, plan, &scratch, out_mask, out_confidence);
    previous_y0 = y0;
    previous_y1 = y1;
    ++y;
    span = next;
  }
}

bool side_valid(uint32_t side) { return side >= 1 && side <= kMaxSide; }

int32_t mask_to_camera(const uint8_t* mask, const uint8_t* confidence,
                       uint32_t count, uint32_t mask_width, uint32_t mask_height,
                       uint8_t* camera_mask, uint8_t* camera_confidence,
                       uint32_t capacity, uint32_t camera_width,
                       uint32_t camera_height) {
  if (mask == nullptr || confidence == nullptr) return -1;
  if (camera_mask == nullptr || camera_confidence == nullptr) return -1;
  if (!side_valid(mask_width) || !side_valid(mask_height)) return -1;
  if (!side_valid(camera_width) || !side_valid(camera_height)) return -1;
  if (count != mask_width * mask_height) return -1;
  if (camera_width * camera_height > capacity) return -1;
  if (!rows::bytes_binary(mask, count)) return -2;

  map_grid({mask, confidence, mask_width, mask_height, camera_mask,
            camera_confidence, camera_width, camera_height});
  return 0;
}

}  // namespace

extern "C" {

SEGRUN_API int32_t nail_nv12_rgb(const uint8_t* nv12, uint32_t nv12_size,
                                 uint32_t camera_width, uint32_t camera_height,
                                 uint32_t row_stride, uint8_t* rgb,
                                 uint32_t capacity, uint32_t rgb_width,
                                 uint32_t rgb_height) {
  return convert_nv12(nv12, nv12_size, camera_width, camera_height, row_stride,
                      rgb, capacity, rgb_width, rgb_height);
}

SEGRUN_API int32_t nail_probability_mask(const int8_t* quantised, uint32_t count,
                                         int32_t zero_point, float scale,
                                         uint8_t* mask, uint8_t* confidence,
                                         uint32_t capacity) {
  return probability_mask(quantised, count, zero_point, scale, mask, confidence,
                          capacity);
}

SEGRUN_API int32_t nail_mask_to_camera(const uint8_t* mask,
                                       const uint8_t* confidence, uint32_t count,
                                       uint32_t mask_width, uint32_t mask_height,
                                       uint8_t* camera_mask,
                                       uint8_t* camera_confidence,
                                       uint32_t capacity, uint32_t camera_width,
                                       uint32_t camera_height) {
  return mask_to_camera(mask, confidence, count, mask_width, mask_height,
                        camera_mask, camera_confidence, capacity, camera_width,
                        camera_height);
}

}  // extern "C"
