// nailscope's group-table parser, the one text format a user writes by hand,
// on any bytes. It either refuses the text with a message that names the
// file and the exit code of a bad input, or returns the three arrays that
// nail_select_109 takes. Those must then be well formed, keep every point
// inside the frame, give each position one point id, come back the same when
// the table is written out again and read back, and be accepted by the
// library itself. The frame size comes from a first line "# WxH" (a comment
// to the parser) when the input starts with one, else 64x48.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "failure.h"
#include "fitpick.h"
#include "group_table.h"
#include "numbers.h"
#include "oracle_check.h"

namespace {

constexpr char kName[] = "groups.txt";
constexpr uint32_t kSelectBudget = 1u << 16;  // pixels of the frame handed to the library

void frame_size(const std::string& text, uint32_t* width, uint32_t* height) {
  *width = 64;
  *height = 48;
  if (text.compare(0, 2, "# ") != 0) return;
  const size_t end = text.find('\n');
  uint32_t w = 0, h = 0;
  if (nailscope::parse_size(text.substr(2, end == std::string::npos ? std::string::npos : end - 2),
                            NAIL_GRID_MAX_SIDE, &w, &h)) {
    *width = w;
    *height = h;
  }
}

// Group g's points as pixel indices, in table order.
std::vector<uint32_t> group_pixels(const nailscope::GroupTable& t, uint32_t g) {
  std::vector<uint32_t> pixels;
  for (uint32_t m = t.group_offsets[g]; m < t.group_offsets[g + 1]; ++m)
    pixels.push_back(t.point_pixels[t.group_members[m]]);
  return pixels;
}

// The table in the file format, groups in number order.
std::string written_out(const nailscope::GroupTable& t, uint32_t width) {
  std::string text;
  for (uint32_t g = 0; g < nailscope::kGroupCount; ++g) {
    text += std::to_string(g) + ":";
    for (const uint32_t pixel : group_pixels(t, g))
      text += " " + std::to_string(pixel % width) + "," + std::to_string(pixel / width);
    text += "\n";
  }
  return text;
}

void check_arrays(const nailscope::GroupTable& t, uint32_t width, uint32_t height) {
  const uint32_t points = static_cast<uint32_t>(t.point_pixels.size());
  if (t.group_offsets.size() != nailscope::kGroupCount + 1)
    nailfuzz::mismatch("not 110 offsets", kName);
  if (t.group_offsets[0] != 0 || t.group_offsets.back() != t.group_members.size())
    nailfuzz::mismatch("offsets do not span the members", kName);
  for (uint32_t g = 1; g <= nailscope::kGroupCount; ++g)
    if (t.group_offsets[g] <= t.group_offsets[g - 1]) nailfuzz::mismatch("an empty group", kName);
  std::vector<bool> used(points, false);
  for (const uint32_t id : t.group_members) {
    if (id >= points) nailfuzz::mismatch("a member beyond the point table", kName);
    used[id] = true;
  }
  for (bool u : used)
    if (!u) nailfuzz::mismatch("a point that no group holds", kName);
  const std::set<uint32_t> distinct(t.point_pixels.begin(), t.point_pixels.end());
  if (distinct.size() != points) nailfuzz::mismatch("one position with two point ids", kName);
  if (points > 0 && *distinct.rbegin() >= width * height)
    nailfuzz::mismatch("a point outside the frame", kName);
}

// The library takes the table: on a frame of nail pixels at full confidence
// it judges every group and returns 0.
void check_library_accepts(const nailscope::GroupTable& t, uint32_t width, uint32_t height) {
  if (width * height > kSelectBudget) return;
  const std::vector<uint8_t> mask(size_t{width} * height, 1), confidence(mask.size(), 255);
  std::vector<uint8_t> state(t.point_pixels.size());
  uint8_t selection[NAIL_SELECTION_BYTES];
  const int32_t result = nail_select_109(
      mask.data(), confidence.data(), width, height, t.point_pixels.data(),
      static_cast<uint32_t>(t.point_pixels.size()), t.group_offsets.data(), t.group_members.data(),
      static_cast<uint32_t>(t.group_members.size()), 1, 1, state.data(), selection);
  if (result != 0) nailfuzz::mismatch("nail_select_109 refuses the parsed table", kName);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  uint32_t width = 0, height = 0;
  frame_size(text, &width, &height);
  nailscope::GroupTable table;
  try {
    table = nailscope::parse_group_table(kName, text, width, height);
  } catch (const nailscope::Failure& failure) {
    if (failure.message.compare(0, sizeof kName - 1, kName) != 0 ||
        failure.exit_code != nailscope::kExitFailure)
      nailfuzz::mismatch("a refusal that does not name the file as a bad input",
                         failure.message.c_str());
    return 0;
  }
  check_arrays(table, width, height);
  const nailscope::GroupTable again =
      nailscope::parse_group_table(kName, written_out(table, width), width, height);
  for (uint32_t g = 0; g < nailscope::kGroupCount; ++g)
    if (group_pixels(again, g) != group_pixels(table, g))
      nailfuzz::mismatch("the table read back differs", kName);
  check_library_accepts(table, width, height);
  return 0;
}
