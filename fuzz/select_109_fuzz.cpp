// nail_select_109 against the naive reference selection: result code, all 14
// selection bytes and every verdict byte, for images and group tables built
// mostly valid (so judging is reached) with faults injected now and then.
// Every array ends flush against an inaccessible page.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fitpick.h"
#include "fuzz_input.h"
#include "guarded_buffer.h"
#include "oracle_check.h"
#include "reference_select.h"

namespace {

constexpr uint32_t kGroups = NAIL_GROUP_COUNT;
constexpr uint32_t kBudget = 1u << 16;  // pixels
constexpr uint32_t kMaxPoints = 4096;
// The table built below holds at most six members a group, so a valid one depends on six times
// kGroups staying within this figure.
constexpr uint32_t kMaxMembers = 8192;

// Mostly nail pixels at high confidence, with holes: a hole is a background
// byte (0, or another value that is not 1) or a confidence below `low`.
NAILFUZZ_UNTRACED void paint(uint8_t* mask, uint8_t* confidence, uint32_t n, uint32_t seed,
                             uint8_t hole_rate, uint8_t low) {
  // One 32-bit draw decides the whole pixel: the low byte against hole_rate makes the hole, bit 8
  // puts it in the mask or in the confidence, bits 9 and 10 choose the background byte, and bits
  // 16 to 23 spread the confidence. A rate of 0 gives no holes, and 255 leaves about one pixel in
  // 256 whole. A hole spoils one of the two arrays and leaves the other good at that pixel.
  nailfuzz::Prng prng(seed);
  static const uint8_t kBackground[4] = {0, 0, 2, 255};
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t r = prng.next();
    const bool hole = static_cast<uint8_t>(r) < hole_rate;
    const bool mask_hole = hole && (r & 0x100u);
    mask[i] = mask_hole ? kBackground[(r >> 9) & 3u] : 1;
    const uint8_t spread = static_cast<uint8_t>(r >> 16);
    // A confidence hole lands in 0..low - 1, and any other pixel in low..255. With low 200 and
    // spread 100 the hole gets 100 % 200 = 100 and the other pixel 255 - 100 % 56 = 211. A low of
    // 0 has nothing below it and cannot be a divisor, hence the constant.
    confidence[i] = hole && !mask_hole ? static_cast<uint8_t>(low == 0 ? 0 : spread % low)
                                       : static_cast<uint8_t>(255 - spread % (256 - low));
  }
}

// A column or row, now and then just inside or just outside the band where
// a square of half side `margin` fits.
uint32_t draw_coordinate(nailfuzz::TableSource& source, uint32_t side, uint32_t margin) {
  // With side 20 and margin 3 the first four cases give 2, 3, 16 and 17, the values on both sides
  // of each end of the band 3..16. When the side is no larger than the margin, side - 1 - margin
  // wraps to a huge value, which the caller's comparison with the image size catches. Both side
  // and margin must be at least 1.
  switch (source.range(0, 7)) {
    case 0: return margin - 1;
    case 1: return margin;
    case 2: return side - 1 - margin;
    case 3: return side - margin;
    default: return source.range(0, side - 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static nailfuzz::Slot mask_slot(nailfuzz::room(kBudget + 128));
  static nailfuzz::Slot confidence_slot(nailfuzz::room(kBudget + 128));
  static nailfuzz::Slot pixels_slot(nailfuzz::room(4 * (kMaxPoints + 8)));
  static nailfuzz::Slot offsets_slot(nailfuzz::room(4 * (kGroups + 1)));
  static nailfuzz::Slot members_slot(nailfuzz::room(4 * (kMaxMembers + 8)));
  static nailfuzz::Slot state_slot(nailfuzz::room(kMaxPoints + 8));
  static nailfuzz::Slot selection_slot(nailfuzz::room(NAIL_SELECTION_BYTES));
  FuzzedDataProvider in(data, size);

  const uint8_t sentinel = in.ConsumeIntegral<uint8_t>();
  const uint32_t seed = in.ConsumeIntegral<uint32_t>();
  const uint32_t width = nailfuzz::draw_size(
      in, 48, NAIL_GRID_MAX_SIDE, {1, NAIL_GRID_MAX_SIDE, 0, NAIL_GRID_MAX_SIDE + 1, 17, 3});
  uint32_t height = nailfuzz::draw_size(in, 48, NAIL_GRID_MAX_SIDE,
                                        {1, NAIL_GRID_MAX_SIDE, 0, NAIL_GRID_MAX_SIDE + 1, 17, 2});
  height = nailfuzz::fit_budget(width, height, kBudget);
  uint32_t margin = in.ConsumeIntegralInRange<uint32_t>(NAIL_MARGIN_MIN, NAIL_MARGIN_MAX);
  uint32_t threshold = in.ConsumeIntegralInRange<uint32_t>(NAIL_THRESHOLD_MIN, NAIL_THRESHOLD_MAX);
  // Draws 0 to 11 keep the values as drawn. Draws 12 and 13 step just outside the 1..8 and 1..255
  // that the code below treats as usable, and 15 takes any 32-bit margin.
  switch (in.ConsumeIntegralInRange<uint32_t>(0, 15)) {
    case 12: margin = in.ConsumeBool() ? 0 : 9; break;
    case 13: threshold = in.ConsumeBool() ? 0 : 256; break;
    case 14: threshold = NAIL_THRESHOLD_MAX; break;
    case 15: margin = in.ConsumeIntegral<uint32_t>(); break;
    default: break;
  }
  const uint32_t hole_shift = in.ConsumeIntegralInRange<uint32_t>(0, 7);
  // The shift skews images towards few holes: byte 200 shifted by 3 is 25, about one pixel in ten,
  // and a shift of 7 leaves a rate of 0 or 1.
  const uint8_t hole_rate = static_cast<uint8_t>(in.ConsumeIntegral<uint8_t>() >> hole_shift);
  const uint32_t pixel_count = width * height;

  // Points, mostly inside the image and often on the margins' edges.
  uint32_t point_count =
      nailfuzz::draw_size(in, 40, kMaxPoints, {1, 0, pixel_count, pixel_count + 1});
  // More points than pixels only by the one that must be refused.
  if (pixel_count != 0 && point_count > pixel_count + 1)
    point_count = 1 + (point_count - 1) % pixel_count;
  // A count more than one past the pixels has been folded back by now: with 12 pixels, 30 becomes
  // 1 + 29 % 12 = 6, while 13 stays.
  if (point_count > kMaxPoints) point_count = kMaxPoints;  // large images: a cheap table
  const uint32_t max_group = in.ConsumeIntegralInRange<uint32_t>(1, 6);
  const uint32_t fault = in.ConsumeIntegralInRange<uint32_t>(0, 63);
  // Starts at 1 because the faults read offsets[at - 1]; at kGroups the fault hits the closing
  // offset.
  const uint32_t at = in.ConsumeIntegralInRange<uint32_t>(1, kGroups);
  const uint8_t nulls = in.ConsumeIntegral<uint8_t>();
  const uint32_t bad_pixel = in.ConsumeIntegralInRange<uint32_t>(0, 31);
  nailfuzz::TableSource source(in, seed ^ 0xA5A5A5A5u);

  std::vector<uint32_t> pixels(point_count + 1);
  // draw_coordinate computes side - 1 and margin - 1, so it is called only when neither can wrap.
  // Otherwise the pixel numbers are arbitrary 32-bit values.
  const bool sane_image = width >= 1 && height >= 1 && margin >= 1 && margin <= 8;
  for (uint32_t p = 0; p < point_count; ++p) {
    if (!sane_image) {
      pixels[p] = source.range(0, 0xFFFFFFFFu);
      continue;
    }
    const uint32_t x = draw_coordinate(source, width, margin);
    const uint32_t y = draw_coordinate(source, height, margin);
    // A coordinate off the image, wrapped ones included, is replaced by a random pixel, so the
    // number stays below pixel_count.
    pixels[p] = x < width && y < height ? y * width + x : source.range(0, pixel_count - 1);
  }
  // 30 plants the last pixel, a valid number in the corner where no margin fits, and 31 the number
  // one past it.
  if (point_count != 0 && bad_pixel >= 30)
    pixels[source.range(0, point_count - 1)] = bad_pixel == 31 ? pixel_count : pixel_count - 1;

  // Groups of one to max_group members, and now and then a broken table.
  std::vector<uint32_t> offsets(kGroups + 1, 0);
  std::vector<uint32_t> members;
  // The offsets are a running total: group sizes 2, 1 and 3 give 0, 2, 3, 6, and group g owns the
  // members from offsets[g] up to but not including offsets[g + 1]. A group gets at least one
  // member, so the table is not empty when fault 61 draws an index and when members.back() is
  // read.
  for (uint32_t g = 0; g < kGroups; ++g) {
    offsets[g] = static_cast<uint32_t>(members.size());
    const uint32_t n = source.range(1, max_group);
    for (uint32_t k = 0; k < n; ++k)
      members.push_back(point_count == 0 ? 0 : source.range(0, point_count - 1));
  }
  offsets[kGroups] = static_cast<uint32_t>(members.size());
  uint32_t member_count = offsets[kGroups];
  // Eight of the 64 draws break one thing each; the others leave the table valid in shape.
  switch (fault) {
    case 56: offsets[0] = 1; break;
    case 57: offsets[at] = offsets[at - 1]; break;                                 // an empty group
    // After an offset of 0 nothing lower exists, so the entry becomes 0, an empty group, instead
    // of wrapping.
    case 58: offsets[at] = offsets[at - 1] == 0 ? 0 : offsets[at - 1] - 1; break;  // falling
    case 59: offsets[kGroups] = member_count + 1; break;
    case 60: member_count = member_count + (at % 2 ? 1 : -1); break;
    case 61: members[source.range(0, member_count - 1)] = point_count; break;
    case 62: offsets[at] = member_count + 1; break;
    case 63: member_count = 0; break;
    default: break;
  }

  uint8_t* mask = mask_slot.place(pixel_count, 0, 0x3C);
  uint8_t* confidence = confidence_slot.place(pixel_count, 0, 0x3C);
  // A threshold that does not fit the byte is replaced by 128, since a cast would turn 256 into 0.
  // For usable thresholds the painted holes lie just where confidence is below the threshold of
  // the call.
  paint(mask, confidence, pixel_count, seed, hole_rate,
        static_cast<uint8_t>(threshold >= 1 && threshold <= 255 ? threshold : 128));
  mask_slot.seal();
  confidence_slot.seal();
  // The member array holds member_count entries, as stated; a count raised by
  // one above the table repeats its last entry.
  const uint32_t member_entries =
      member_count <= members.size() ? member_count : static_cast<uint32_t>(members.size()) + 1;
  // With 30 members and a count raised to 31, the copy below reads 31 entries, and this extra one
  // keeps it inside the vector.
  members.push_back(members.back());
  auto* point_pixels = reinterpret_cast<uint32_t*>(pixels_slot.place(4 * point_count, 0, 0x3C));
  if (point_count != 0) std::memcpy(point_pixels, pixels.data(), 4 * point_count);
  pixels_slot.seal();
  auto* group_offsets = reinterpret_cast<uint32_t*>(offsets_slot.place(4 * (kGroups + 1), 0, 0x3C));
  std::memcpy(group_offsets, offsets.data(), 4 * (kGroups + 1));
  offsets_slot.seal();
  auto* group_members =
      reinterpret_cast<uint32_t*>(members_slot.place(4 * member_entries, 0, 0x3C));
  if (member_entries != 0) std::memcpy(group_members, members.data(), 4 * member_entries);
  members_slot.seal();
  // Unlike the inputs, the two output slots are not sealed, because the call writes to them.
  uint8_t* point_state = state_slot.place(point_count, sentinel, static_cast<uint8_t>(~sentinel));
  uint8_t* selection =
      selection_slot.place(NAIL_SELECTION_BYTES, static_cast<uint8_t>(sentinel ^ 0x11), sentinel);
  // The expected arrays start from the bytes given to the real buffers, so what neither side
  // writes compares equal. The spare element keeps data() from being null at zero points, which
  // the reference could take for a missing argument.
  std::vector<uint8_t> want_state(point_count + 1, sentinel);
  std::vector<uint8_t> want_selection(NAIL_SELECTION_BYTES, static_cast<uint8_t>(sentinel ^ 0x11));

  const uint32_t which_null = nulls % 48;
  // Numbers 1 to 7 stand for the pointer arguments in call order; 0 and 8 to 47 leave all of them
  // in place. Both calls go through the same choice, so they are refused or judged on the same
  // terms.
  auto pick = [&](uint32_t n, auto* p) { return which_null == n ? nullptr : p; };
  char context[256];
  std::snprintf(context, sizeof context,
                "nail_select_109(width %" PRIu32 ", height %" PRIu32 ", points %" PRIu32
                ", members %" PRIu32 ", margin %" PRIu32 ", threshold %" PRIu32
                ", null argument %" PRIu32 ", table fault %" PRIu32 ")",
                width, height, point_count, member_count, margin, threshold,
                which_null <= 7 ? which_null : 0, fault >= 56 ? fault - 55 : 0);
  const int32_t got =
      nail_select_109(pick(1, mask), pick(2, confidence), width, height, pick(3, point_pixels),
                      point_count, pick(4, group_offsets), pick(5, group_members), member_count,
                      margin, threshold, pick(6, point_state), pick(7, selection));
  const int32_t want = nailref::select_109(
      pick(1, mask), pick(2, confidence), width, height, pick(3, point_pixels), point_count,
      pick(4, group_offsets), pick(5, group_members), member_count, margin, threshold,
      pick(6, want_state.data()), pick(7, want_selection.data()));
  nailfuzz::expect_result(got, want, context);
  // The buffers are compared after refusals too. With a null output argument neither side receives
  // that array, so it must still hold its starting bytes.
  nailfuzz::expect_bytes("point_state", state_slot, want_state.data(), context);
  nailfuzz::expect_bytes("selection", selection_slot, want_selection.data(), context);
  return 0;
}
