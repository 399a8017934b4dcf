/*
 * Scores a predicted mask and a group selection against the truth and turns the figures into text
 * or JSON. Pixel agreement and group verdicts are computed separately, then travel together in a
 * TruthScore. TruthTotals sums the raw counts of many scores, and ratios are worked out only when
 * a figure is printed. The text and JSON writers share the same helpers, so both report a frame
 * from the same numbers.
 */
#include "truth_score.h"

#include <cstdio>

#include "failure.h"
#include "fitpick.h"
#include "json_text.h"
#include "overlay.h"

namespace nailscope {
namespace {

// The zero case keeps a NaN out of the output: a frame where neither mask has a nail pixel scores
// 1 on all three ratios.
double ratio(uint64_t part, uint64_t whole) {
  return whole == 0 ? 1.0 : static_cast<double>(part) / static_cast<double>(whole);
}

// Tests group numbers below kGroupCount rather than raw bits, so spare bits at the end of the last
// byte are not counted.
uint32_t count_bits(const uint8_t* bits) {
  uint32_t count = 0;
  for (uint32_t g = 0; g < kGroupCount; ++g) count += group_selected(bits, g) ? 1 : 0;
  return count;
}

// Group numbers separated by single spaces, or "none", so a report line never ends in an empty
// list.
std::string list_text(const uint8_t* bits) {
  std::string text;
  for (const uint32_t g : group_numbers(bits))
    text += (text.empty() ? "" : " ") + std::to_string(g);
  return text.empty() ? "none" : text;
}

// A zero count stands alone as "0"; the list, and with it the word "none", is left out.
std::string counted_list(uint32_t count, const uint8_t* bits) {
  return std::to_string(count) + (count == 0 ? "" : ": " + list_text(bits));
}

std::string pixel_text(const MaskAgreement& p) {
  char text[160];
  std::snprintf(text, sizeof text, "mask IoU %.4f, precision %.4f, recall %.4f", p.iou(),
                p.precision(), p.recall());
  return text;
}

// Pixel counts are 64-bit, so they go in as ready-made number text.
void pixel_json(const MaskAgreement& p, JsonObject* json) {
  json->number("iou", p.iou());
  json->number("precision", p.precision());
  json->number("recall", p.recall());
  json->raw("truth_pixels", std::to_string(p.truth));
  json->raw("predicted_pixels", std::to_string(p.predicted));
  json->raw("overlap_pixels", std::to_string(p.both));
}

}  // namespace

// Adds counts, not ratios, so that the ratios of a total weigh each pixel equally.
void MaskAgreement::add(const MaskAgreement& other) {
  truth += other.truth;
  predicted += other.predicted;
  both += other.both;
}

// The union is truth + predicted - both, since shared pixels are in both counts. With 100 truth,
// 90 predicted and 80 shared pixels: 80 / 110 = 0.7273, precision 80 / 90 = 0.8889, recall 0.8.
double MaskAgreement::iou() const { return ratio(both, truth + predicted - both); }
double MaskAgreement::precision() const { return ratio(both, predicted); }
double MaskAgreement::recall() const { return ratio(both, truth); }

MaskAgreement compare_masks(const uint8_t* predicted, const uint8_t* truth, size_t pixels) {
  MaskAgreement a;
  for (size_t i = 0; i < pixels; ++i) {
    // The two tests differ: only the value 1 is nail in the prediction, while any nonzero truth
    // value counts.
    const bool p = predicted[i] == 1, t = truth[i] != 0;
    a.predicted += p;
    a.truth += t;
    a.both += p && t;
  }
  return a;
}

SelectionVerdict judge_selection(const uint8_t* selection, const uint8_t* admissible) {
  SelectionVerdict v;
  for (uint32_t i = 0; i < kSelectionBytes; ++i) {
    v.admissible[i] = admissible[i];
    // Bitwise set difference, eight groups at a time. Selection 0110 against admissible 0011 gives
    // unsafe 0100 and missed 0001; the shared bit 0010 is in neither.
    v.unsafe[i] = static_cast<uint8_t>(selection[i] & ~admissible[i]);
    v.missed[i] = static_cast<uint8_t>(admissible[i] & ~selection[i]);
  }
  v.selected_count = count_bits(selection);
  v.admissible_count = count_bits(v.admissible);
  v.unsafe_count = count_bits(v.unsafe);
  v.missed_count = count_bits(v.missed);
  return v;
}

// Keeps a reference to the table, which must outlive this object. Widening width to size_t first
// keeps the pixel count from wrapping at 32 bits. point_state_ has one byte per point.
GroupJudge::GroupJudge(const GroupTable& table, uint32_t width, uint32_t height)
    : table_(table), width_(width), height_(height), full_confidence_(size_t{width} * height, 255),
      point_state_(table.point_pixels.size()) {}

void GroupJudge::select(const uint8_t* mask, const uint8_t* confidence, uint32_t margin,
                        uint32_t threshold, uint8_t* selection) {
  // Each call reuses point_state_, so one GroupJudge must not run select on two threads at once.
  const int32_t result = nail_select_109(
      mask, confidence, width_, height_, table_.point_pixels.data(),
      static_cast<uint32_t>(table_.point_pixels.size()), table_.group_offsets.data(),
      table_.group_members.data(), static_cast<uint32_t>(table_.group_members.size()), margin,
      threshold, point_state_.data(), selection);
  // A nonzero result ends in a thrown Failure, so callers never go on to use the selection of a
  // refused call.
  if (result != 0)
    fail("nail_select_109 refused the group table (returned " + std::to_string(result) + ")");
}

void TruthTotals::add(const TruthScore& score) {
  ++frames;
  // Counts the frame once however many unsafe groups it has; the sum of those groups goes into
  // unsafe.
  frames_with_unsafe += score.groups.unsafe_count != 0 ? 1 : 0;
  pixels.add(score.pixels);
  selected += score.groups.selected_count;
  admissible += score.groups.admissible_count;
  unsafe += score.groups.unsafe_count;
  missed += score.groups.missed_count;
}

std::string no_nail_text(const std::string& path) {
  return "truth mask " + path + " has no nail pixel";
}

std::string truth_lines(const std::string& path, const TruthScore& s) {
  const SelectionVerdict& g = s.groups;
  return "truth " + path + ": " + pixel_text(s.pixels) + "\n" +
         "admissible groups (selected on the truth mask at confidence 255): " +
         counted_list(g.admissible_count, g.admissible) + "\n" +
         "unsafe selections (selected, not admissible): " + counted_list(g.unsafe_count, g.unsafe) +
         "\n" +
         "missed groups (admissible, not selected): " + counted_list(g.missed_count, g.missed) +
         "\n";
}

// Counts come with the list only for unsafe groups; missed ones are given as a share of the
// admissible.
std::string truth_line(const TruthScore& s) {
  const SelectionVerdict& g = s.groups;
  return "  truth: " + pixel_text(s.pixels) + "; " + std::to_string(g.unsafe_count) + " unsafe (" +
         list_text(g.unsafe) + "), " + std::to_string(g.missed_count) + " missed of " +
         std::to_string(g.admissible_count) + " admissible\n";
}

std::string truth_summary_text(const TruthTotals& t) {
  // Pooled ratios are not the mean of the frames' ratios: recalls of 10 / 10 and 0 / 90 pool to
  // 0.1, not 0.5.
  return "truth over " + std::to_string(t.frames) + " frames: " + pixel_text(t.pixels) +
         " (all pixels pooled); " + std::to_string(t.unsafe) + " unsafe selections in " +
         std::to_string(t.frames_with_unsafe) + " frames, " + std::to_string(t.missed) +
         " missed, " + std::to_string(t.selected) + " selected, " + std::to_string(t.admissible) +
         " admissible\n";
}

std::string truth_json(const std::string& path, const TruthScore& s) {
  const SelectionVerdict& g = s.groups;
  JsonObject json;
  json.string("file", path);
  // The key is present only when the truth mask is blank, a case where recall would otherwise read
  // as a perfect 1.
  if (s.pixels.truth == 0) json.string("warning", no_nail_text(path));
  pixel_json(s.pixels, &json);
  json.integer("admissible_count", g.admissible_count);
  json.integers("admissible", group_numbers(g.admissible));
  json.integer("unsafe_count", g.unsafe_count);
  json.integers("unsafe", group_numbers(g.unsafe));
  json.integer("missed_count", g.missed_count);
  json.integers("missed", group_numbers(g.missed));
  return json.text();
}

std::string truth_summary_json(const TruthTotals& t) {
  JsonObject json;
  json.integer("frames", t.frames);
  pixel_json(t.pixels, &json);
  json.raw("selected", std::to_string(t.selected));
  json.raw("admissible", std::to_string(t.admissible));
  json.raw("unsafe", std::to_string(t.unsafe));
  json.raw("missed", std::to_string(t.missed));
  json.integer("frames_with_unsafe", t.frames_with_unsafe);
  return json.text();
}

}  // namespace nailscope
