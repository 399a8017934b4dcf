// nail_mask_to_camera: a mask and its confidence map from the model grid
// onto the camera grid by the conservative cover rule, all or nothing. The
// rows are combined by the kernels of rows/cover_rows* and
// rows/block_min_rows*.
#include "segrun.h"

#include "rows/rows_select.h"
#include "transform_checks.h"

namespace {

namespace rows = nailrows::rows;
using namespace nailpixels;

// Camera pixel (x, y) covers source columns x0..x1-1 and rows y0..y1-1 with
//   x0 = floor(x * mw / cw),  x1 = floor(((x + 1) * mw + cw - 1) / cw)
// and likewise for rows. It is marked when all those cells are, and then
// takes their lowest confidence. Both results are minima over the rectangle:
// of the mask bytes, and of the premasked confidences (rows/cover_rows.cpp).
// Minima split freely, so a camera row is built as the minimum over its
// source rows (vertical) of the minimum over each pixel's columns
// (horizontal), and the column ranges are stepped, never divided per pixel.

// floor((step * i + start) / divisor) for i = 0, 1, 2, ..., carried as a
// quotient and remainder: step * i + start = quotient * divisor + remainder
// with 0 <= remainder < divisor. Adding step adds step / divisor to the
// quotient and step % divisor to the remainder, which then needs at most one
// carry.
struct FloorStepper {
  uint32_t quotient, remainder, step_quotient, step_remainder, divisor;

  FloorStepper(uint32_t step, uint32_t start, uint32_t divisor_)
      : quotient(start / divisor_), remainder(start % divisor_), step_quotient(step / divisor_),
        step_remainder(step % divisor_), divisor(divisor_) {}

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
void enlarge_row(const uint8_t* mask, const uint8_t* confidence, uint32_t mask_width,
                 uint8_t* out_mask, uint8_t* out_confidence, uint32_t camera_width) {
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
void reduce_row(const uint8_t* mask, const uint8_t* confidence, uint32_t mask_width,
                uint32_t window, uint8_t* out_mask, uint8_t* out_confidence,
                uint32_t camera_width) {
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

// Minimum of source rows y0..y1-1 into the row pair `to`, premasked.
void combine_rows(const CoverGrid& g, uint32_t y0, uint32_t y1, RowPair* to) {
  const uint32_t w = g.mask_width;
  rows::cover_rows_premasked(g.mask + y0 * w, g.confidence + y0 * w, w, y1 - y0, to->mask,
                             to->confidence, w);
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
void map_row(const CoverGrid& g, uint32_t y0, uint32_t y1, const ColumnPlan& plan, RowPair* scratch,
             uint8_t* out_mask, uint8_t* out_confidence) {
  const uint32_t w = g.mask_width;
  const uint32_t cw = g.camera_width;
  const uint32_t window = plan.window;
  if (cw < w) {
    combine_rows(g, y0, y1, scratch);
    if (plan.reduce_factor != 0 && plan.reduce_factor <= 8) {
      // A small whole factor k: pixel x covers exactly [kx, kx + k); take
      // the minima over k bytes in one pass, then every k-th of them.
      const uint32_t k = plan.reduce_factor;
      if constexpr (nailrows::has_form(rows::block_min)) {  // both steps in one pass
        rows::block_min(scratch->mask, scratch->confidence, k, out_mask, out_confidence, cw);
        return;
      }
      rows::window_min_span(scratch->mask, w, k);
      rows::window_min_span(scratch->confidence, w, k);
      rows::pick_every(scratch->mask, scratch->confidence, k, out_mask, out_confidence, cw);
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
      rows::pick_every(scratch->mask, scratch->confidence, k, out_mask, out_confidence, cw);
      return;
    }
    reduce_row(scratch->mask, scratch->confidence, w, window, out_mask, out_confidence, cw);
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
  RowSpan span(g);                       // at row y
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
      rows::cover_row_min2(out_mask - cw, out_confidence - cw, out_mask + cw, out_confidence + cw,
                           out_mask, out_confidence, cw);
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

int32_t mask_to_camera(const uint8_t* mask, const uint8_t* confidence, uint32_t count,
                       uint32_t mask_width, uint32_t mask_height, uint8_t* camera_mask,
                       uint8_t* camera_confidence, uint32_t capacity, uint32_t camera_width,
                       uint32_t camera_height) {
  if (mask == nullptr || confidence == nullptr) return kRefused;
  if (camera_mask == nullptr || camera_confidence == nullptr) return kRefused;
  if (!side_valid(mask_width) || !side_valid(mask_height)) return kRefused;
  if (!side_valid(camera_width) || !side_valid(camera_height)) return kRefused;
  if (count != mask_width * mask_height) return kRefused;
  if (camera_width * camera_height > capacity) return kRefused;
  if (!rows::bytes_binary(mask, count)) return kFailed;

  map_grid({mask, confidence, mask_width, mask_height, camera_mask, camera_confidence, camera_width,
            camera_height});
  return kSuccess;
}

}  // namespace

extern "C" {

SEGRUN_API int32_t nail_mask_to_camera(const uint8_t* mask, const uint8_t* confidence,
                                       uint32_t count, uint32_t mask_width, uint32_t mask_height,
                                       uint8_t* camera_mask, uint8_t* camera_confidence,
                                       uint32_t capacity, uint32_t camera_width,
                                       uint32_t camera_height) {
  return mask_to_camera(mask, confidence, count, mask_width, mask_height, camera_mask,
                        camera_confidence, capacity, camera_width, camera_height);
}

}  // extern "C"
