// The group table file and the three arrays nail_select_109 takes.
//
// Text format, one group per line:
//   GROUP: X,Y X,Y ...
// GROUP is 0..108, each exactly once, in any order; X,Y are pixel positions
// (column, row from the top-left) inside the camera frame. '#' starts a
// comment; blank lines are skipped. Identical positions anywhere in the
// table share one point id, so each is judged once per frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fitpick.h"

namespace nailscope {

constexpr uint32_t kGroupCount = NAIL_GROUP_COUNT;
constexpr uint32_t kSelectionBytes = NAIL_SELECTION_BYTES;

// Whether a selection (or any bit set over the groups) has group's bit.
bool group_selected(const uint8_t* selection, uint32_t group);
// The group numbers whose bits are set, in ascending order.
std::vector<uint32_t> group_numbers(const uint8_t* selection);

struct GroupTable {
  std::vector<uint32_t> point_pixels;   // y * width + x, per point id
  std::vector<uint32_t> group_offsets;  // 110 entries
  std::vector<uint32_t> group_members;  // point ids, group after group
};

// Reads and checks the table for a width x height frame. Throws a Failure
// naming the file, the line and the problem.
GroupTable read_group_table(const std::string& path, uint32_t width, uint32_t height);

// The same for text already in memory; `path` only names it in messages.
GroupTable parse_group_table(const std::string& path, const std::string& text, uint32_t width,
                             uint32_t height);

}  // namespace nailscope
