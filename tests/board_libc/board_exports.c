/* Every export of both libraries against the project's reference, on random
 * and boundary cases, on the board's C library: result codes and every
 * output byte must match, and what an export must not write stays as it was
 * (both sides start from the same filler). */
#include <fitpick.h>
#include <segrun.h>
#include <stdint.h>
#include <stdlib.h>

#include "board_reference.h"
#include "check.h"

/* The largest frame in the case table, 640 x 480 at stride 640, takes 460800 bytes. The extra 5120
   leave room for a longer stride or surplus bytes. A larger case needs these limits raised, or
   check_nv12_rgb shortens it to fit. */
#define MAX_NV12 (640u * 480u * 3u / 2u + 640u * 8u)
#define MAX_PIXELS (640u * 480u)

static uint8_t nv12[MAX_NV12];
/* Slot 0 takes the RGB bytes or the mask, slot 1 the confidence. Three bytes per pixel are needed
   only for RGB, where 640 x 480 fills a slot exactly. */
static uint8_t out_lib[2][MAX_PIXELS * 3], out_ref[2][MAX_PIXELS * 3];
static uint8_t mask[MAX_PIXELS], confidence[MAX_PIXELS];
static int8_t quantised[MAX_PIXELS];

/* The size must cover the bytes that the caller compares later: with the same filler on both
   sides, a byte written by only one of them shows up, even when the call was refused. At most
   MAX_PIXELS * 3 fits. */
static void fill_outputs(uint32_t size) {
  for (int k = 0; k < 2; ++k) {
    memset(out_lib[k], 0xA5, size);
    memset(out_ref[k], 0xA5, size);
  }
}

static void check_nv12_rgb(void) {
  /* camera w, h, stride, extra bytes (negative: short), rgb w, h, capacity change */
  static const struct {
    uint32_t cw, ch, stride;
    /* Signed, so that a case can offer a frame one byte short. At 64 x 48 and stride 64, -1 gives
       4607 bytes where 4608 are needed, which must return -2. */
    int32_t extra;
    uint32_t rw, rh;
    int32_t capacity_change;
  } cases[] = {
      {2, 2, 2, 0, 1, 1, 0},           {64, 48, 64, 0, 20, 14, 0},
      {64, 48, 70, 5, 20, 14, 0},      {6, 4, 8, 0, 17, 9, 0},
      {640, 480, 640, 0, 224, 224, 0}, {640, 480, 640, 0, 640, 480, 0},
      {322, 242, 336, 0, 97, 61, 0},   {64, 48, 64, -1, 20, 14, 0},
      {64, 48, 64, 0, 20, 14, -1},     {3, 4, 4, 0, 2, 2, 0},
      {4, 3, 4, 0, 2, 2, 0},           {8, 8, 7, 0, 2, 2, 0},
      {8, 8, 8, 0, 0, 2, 0},           {8, 8, 8, 0, 2, 4097, 0},
      {4098, 2, 4098, 0, 2, 2, 0},     {8, 8, 16385, 0, 2, 2, 0},
  };
  for (uint32_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    /* The bytes of the luma plane plus the half-height chroma plane at the same stride: 70 * 48 *
       3 / 2 = 5040 for the third case, whose 5 extra bytes make the size 5045. */
    const uint32_t frame = cases[i].stride * cases[i].ch * 3 / 2;
    const uint32_t size = (uint32_t)((int32_t)frame + cases[i].extra);
    const uint32_t rgb_bytes = cases[i].rw * cases[i].rh * 3;
    const uint32_t capacity = (uint32_t)((int32_t)rgb_bytes + cases[i].capacity_change);
    /* The clamped sizes are also what both calls are told, so neither side is promised more bytes
       than the static arrays hold. No case in the table reaches the clamp. */
    const uint32_t readable = size < MAX_NV12 ? size : MAX_NV12;
    const uint32_t writable = capacity < MAX_PIXELS * 3 ? capacity : MAX_PIXELS * 3;
    random_fill(nv12, readable);
    fill_outputs(writable);
    const int32_t got = nail_nv12_rgb(nv12, readable, cases[i].cw, cases[i].ch, cases[i].stride,
                                      out_lib[0], writable, cases[i].rw, cases[i].rh);
    const int32_t want =
        board_ref_nv12_rgb(nv12, readable, cases[i].cw, cases[i].ch, cases[i].stride, out_ref[0],
                           writable, cases[i].rw, cases[i].rh);
    CHECK(got == want, "nail_nv12_rgb case %u: %d, reference %d", i, got, want);
    /* This comparison runs after refusals too. A call that returns -1 or -2 must leave the 0xA5
       filler alone, so a partial conversion before the refusal would differ from the reference. */
    CHECK(memcmp(out_lib[0], out_ref[0], writable) == 0, "nail_nv12_rgb case %u: bytes differ", i);
  }
  /* 6 bytes are exactly a 2 x 2 NV12 frame and 3 bytes one RGB pixel, so the null pointer is the
     only reason left for a refusal. */
  CHECK(nail_nv12_rgb(NULL, 6, 2, 2, 2, out_lib[0], 3, 1, 1) == -1, "nail_nv12_rgb null frame");
  CHECK(nail_nv12_rgb(nv12, 6, 2, 2, 2, NULL, 3, 1, 1) == -1, "nail_nv12_rgb null output");
}

static void check_probability_mask(void) {
  /* The scales straddle the upper limit of p. With zero point -128 the largest value, 127, gives
     255 * scale: about 0.996 for 1/256, but 2.0 for 1/127.5, which must be refused with -2. */
  static const float scales[] = {1.0f / 256, 1.0f / 255, 1.0f / 127.5f, 0.0039f, 1e-30f, 0.5f};
  for (uint32_t round = 0; round < 60; ++round) {
    /* Adding 1 keeps the count off zero, which is an argument error tested further down. The last
       ten rounds can reach the full buffer size, the earlier ones stop at 5000. */
    const uint32_t count = 1 + random_below(round < 50 ? 5000 : MAX_PIXELS);
    int32_t zero_point = (int32_t)random_below(256) - 128;
    const float scale = scales[random_below(sizeof scales / sizeof scales[0])];
    for (uint32_t i = 0; i < count; ++i) quantised[i] = (int8_t)random_u32();
    /* With a random zero point, one value below it makes p negative and the whole call returns -2,
       so long inputs would seldom succeed. Every third round therefore puts the zero point at the
       bottom of the int8 range, where p cannot be negative. */
    if (round % 3 == 0) {
      /* Mostly in range: values from the zero point up to 1/scale above it. */
      zero_point = -128;
      for (uint32_t i = 0; i < count; ++i) quantised[i] = (int8_t)(random_below(256) - 128);
    }
    fill_outputs(count);
    const int32_t got =
        nail_probability_mask(quantised, count, zero_point, scale, out_lib[0], out_lib[1], count);
    const int32_t want = board_ref_probability_mask(quantised, count, zero_point, scale, out_ref[0],
                                                    out_ref[1], count);
    CHECK(got == want, "nail_probability_mask round %u: %d, reference %d", round, got, want);
    CHECK(memcmp(out_lib[0], out_ref[0], count) == 0 && memcmp(out_lib[1], out_ref[1], count) == 0,
          "nail_probability_mask round %u: bytes differ", round);
  }
  /* The argument checks: zero point, scale, count and capacity at their ends. */
  const float nan = __builtin_nanf(""), inf = __builtin_inff();
  /* The outer two values are just out of range and must give -1. With q = 0 and scale 1/256, zero
     point -128 gives p = 0.5, exactly the mask threshold, while 127 gives a negative p and so -2. */
  static const int32_t zero_points[] = {-129, -128, 127, 128};
  for (uint32_t i = 0; i < 4; ++i) {
    quantised[0] = 0;
    const int32_t got =
        nail_probability_mask(quantised, 1, zero_points[i], 1.0f / 256, out_lib[0], out_lib[1], 1);
    CHECK(got == board_ref_probability_mask(quantised, 1, zero_points[i], 1.0f / 256, out_ref[0],
                                            out_ref[1], 1),
          "nail_probability_mask zero point %d", zero_points[i]);
  }
  /* Not static, because nan and inf are variables and C wants constant initialisers for static
     data. Negative zero must fail the "> 0" rule like zero, and NaN must fail although each
     ordered comparison with it is false. */
  const float bad_scales[] = {0.0f, -0.0f, -1.0f, nan, inf};
  for (uint32_t i = 0; i < 5; ++i)
    CHECK(nail_probability_mask(quantised, 1, 0, bad_scales[i], out_lib[0], out_lib[1], 1) == -1,
          "nail_probability_mask scale %g", (double)bad_scales[i]);
  CHECK(nail_probability_mask(quantised, 0, 0, 0.5f, out_lib[0], out_lib[1], 1) == -1,
        "nail_probability_mask count 0");
  CHECK(nail_probability_mask(quantised, 2, 0, 0.5f, out_lib[0], out_lib[1], 1) == -1,
        "nail_probability_mask capacity below count");
}

static void check_mask_to_camera(void) {
  /* Each row is mask width and height, then camera width and height. The rows cover enlarging,
     shrinking, equal sizes, sizes that do not divide evenly, and single rows and columns,
     including the widest camera row of 4096. */
  static const uint32_t sizes[][4] = {
      {1, 1, 1, 1},    {10, 7, 64, 48},  {224, 224, 640, 480}, {7, 5, 3, 2},
      {1, 1, 4096, 1}, {64, 48, 64, 48}, {33, 17, 100, 99},    {256, 1, 1, 256},
  };
  for (uint32_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
    const uint32_t mw = sizes[i][0], mh = sizes[i][1], cw = sizes[i][2], ch = sizes[i][3];
    const uint32_t cells = mw * mh, pixels = cw * ch;
    for (uint32_t k = 0; k < cells; ++k) {
      mask[k] = random_below(8) != 0;
      confidence[k] = (uint8_t)random_u32();
    }
    /* The bad byte is the last of the 35 cells in the 7 x 5 case. A kernel that wrote camera rows
       before it had checked the whole mask would leave output behind and fail the byte comparison. */
    if (i == 3) mask[cells - 1] = 2; /* not a mask byte: -2 */
    /* The second pass offers one byte too few, which must be refused. Filling and comparing still
       cover all the pixels, so a write past the stated capacity is seen as well. */
    for (int32_t shortfall = 0; shortfall <= 1; ++shortfall) {
      const uint32_t capacity = pixels - (uint32_t)shortfall;
      fill_outputs(pixels);
      const int32_t got = nail_mask_to_camera(mask, confidence, cells, mw, mh, out_lib[0],
                                              out_lib[1], capacity, cw, ch);
      const int32_t want = board_ref_mask_to_camera(mask, confidence, cells, mw, mh, out_ref[0],
                                                    out_ref[1], capacity, cw, ch);
      CHECK(got == want, "nail_mask_to_camera case %u shortfall %d: %d, reference %d", i, shortfall,
            got, want);
      CHECK(memcmp(out_lib[0], out_ref[0], pixels) == 0 &&
                memcmp(out_lib[1], out_ref[1], pixels) == 0,
            "nail_mask_to_camera case %u: bytes differ", i);
    }
  }
  /* The count must equal width * height exactly: 2 for a 1 x 1 mask is refused, though the buffers
     are large enough. */
  CHECK(nail_mask_to_camera(mask, confidence, 2, 1, 1, out_lib[0], out_lib[1], 1, 1, 1) == -1,
        "nail_mask_to_camera count not width * height");
}

static uint32_t pixels_of[4096], offsets[NAIL_GROUP_OFFSET_COUNT], members[8192];

static void check_select_109(void) {
  for (uint32_t round = 0; round < 40; ++round) {
    const uint32_t width = 8 + random_below(120), height = 8 + random_below(90);
    /* A mask of a few rectangles, mostly confident. */
    memset(mask, 0, width * height);
    for (uint32_t r = 0; r < 4; ++r) {
      const uint32_t x0 = random_below(width), y0 = random_below(height);
      /* The + 1 makes the rectangle at least one pixel wide and high, and drawing from width - x0
         keeps x1 at or below width, so the memset stays within its row. */
      const uint32_t x1 = x0 + random_below(width - x0) + 1,
                     y1 = y0 + random_below(height - y0) + 1;
      for (uint32_t y = y0; y < y1; ++y) memset(mask + y * width + x0, 1, x1 - x0);
    }
    for (uint32_t k = 0; k < width * height; ++k)
      confidence[k] = (uint8_t)(random_below(10) ? 200 + random_below(56) : random_below(256));
    const uint32_t point_count = 1 + random_below(400);
    for (uint32_t p = 0; p < point_count; ++p) pixels_of[p] = random_below(width * height);
    uint32_t member_count = 0;
    /* Group g owns members[offsets[g]] up to, but not including, members[offsets[g + 1]]. The
       offsets start at 0, and each group gets one to six entries, so none is empty until round 33
       makes it so. */
    offsets[0] = 0;
    for (uint32_t g = 0; g < NAIL_GROUP_COUNT; ++g) {
      const uint32_t n = 1 + random_below(6);
      for (uint32_t k = 0; k < n; ++k) members[member_count++] = random_below(point_count);
      offsets[g + 1] = member_count;
    }
    uint32_t margin = 1 + random_below(8), threshold = 1 + random_below(255);
    /* Rounds 30 to 35 each spoil one input of an otherwise valid call, so each refusal has a
       single cause. The bad indices are one past the end: point_count for a member, width * height
       for a pixel. */
    if (round == 30) margin = 0; /* refused */
    if (round == 31) margin = 9;
    if (round == 32) threshold = 0;
    if (round == 33) offsets[50] = offsets[49]; /* an empty group */
    if (round == 34) members[3] = point_count;  /* a member past the points */
    if (round == 35) pixels_of[0] = width * height;
    /* 400 is the largest point_count drawn above, so raising that range means enlarging these
       arrays too. */
    uint8_t state_lib[400], state_ref[400], selection_lib[14], selection_ref[14];
    memset(state_lib, 0xA5, sizeof state_lib);
    memset(state_ref, 0xA5, sizeof state_ref);
    memset(selection_lib, 0xA5, sizeof selection_lib);
    memset(selection_ref, 0xA5, sizeof selection_ref);
    const int32_t got =
        nail_select_109(mask, confidence, width, height, pixels_of, point_count, offsets, members,
                        member_count, margin, threshold, state_lib, selection_lib);
    const int32_t want =
        board_ref_select_109(mask, confidence, width, height, pixels_of, point_count, offsets,
                             members, member_count, margin, threshold, state_ref, selection_ref);
    CHECK(got == want, "nail_select_109 round %u: %d, reference %d", round, got, want);
    CHECK(memcmp(selection_lib, selection_ref, sizeof selection_lib) == 0,
          "nail_select_109 round %u: selection differs", round);
    /* Point states are compared only after a success, and only for the points in use. The
       selection is compared after refusals as well. */
    CHECK(got != 0 || memcmp(state_lib, state_ref, point_count) == 0,
          "nail_select_109 round %u: point states differ", round);
  }
}

static void check_mask_valid(void) {
  /* Compares the number built into the library with the one in the header, so a header that does
     not belong to the linked library is noticed. */
  CHECK(nail_selection_abi_version() == NAIL_SELECTION_ABI_VERSION, "nail_selection_abi_version");
  CHECK(nail_mask_valid(NULL, 4) == 0, "nail_mask_valid null");
  CHECK(nail_mask_valid(mask, 0) == 0, "nail_mask_valid length 0");
  for (uint32_t round = 0; round < 40; ++round) {
    const uint32_t length = 1 + random_below(round < 30 ? 300 : MAX_PIXELS);
    for (uint32_t k = 0; k < length; ++k) mask[k] = (uint8_t)(random_u32() & 1);
    int32_t want = 1;
    /* Odd rounds plant a single byte of 2..255 at a random place, so a scan that skips part of the
       buffer, such as a short tail after a vector loop, can be caught. The result is 1 or 0, not
       an error code. */
    if (round % 2) {
      mask[random_below(length)] = (uint8_t)(2 + random_below(254));
      want = 0;
    }
    CHECK(nail_mask_valid(mask, length) == want, "nail_mask_valid round %u", round);
  }
}

int main(void) {
  check_nv12_rgb();
  check_probability_mask();
  check_mask_to_camera();
  check_select_109();
  check_mask_valid();
  return check_report("board_exports");
}
