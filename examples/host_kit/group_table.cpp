/*
 * Turns the text of a group table into flat arrays and reads bit sets over the groups. The text is
 * cut into lines, each line fills one slot of TableParser's groups, and finish() joins the slots
 * in group order, whatever order the lines had. Points become ids on the way, shared across groups
 * through one map. Any problem leaves through fail_file, so a returned table has every group with
 * at least one point.
 */
#include "group_table.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "failure.h"
#include "file_bytes.h"
#include "numbers.h"

namespace nailscope {
namespace {

// Far beyond any real table (109 groups of a few hundred points); keeps a
// wrong file from being read in whole.
constexpr uint64_t kMaxTableBytes = 16u << 20;

struct ParsedGroup {
  uint32_t line = 0;  // 0: not seen
  std::vector<uint32_t> members;
};

// Call parse_line for each line in file order, then finish once: it moves the pixel list out. The
// path is held by reference and must outlive the parser.
class TableParser {
 public:
  TableParser(const std::string& path, uint32_t width, uint32_t height)
      : path_(path), width_(width), height_(height), groups_(kGroupCount) {}

  void parse_line(std::string_view line, uint32_t number) {
    line_ = number;
    // Without a '#', find gives npos and substr keeps the whole line.
    line = strip(line.substr(0, line.find('#')));
    if (line.empty()) return;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      error("expected \"GROUP: x,y ...\", found '" + printable(shorten(line)) + "'");
    // group_number refuses a group whose line is already set, so the slot is still empty here and
    // its line is set only afterwards.
    ParsedGroup& group = groups_[group_number(strip(line.substr(0, colon)))];
    group.line = number;
    std::string_view rest = line.substr(colon + 1);
    while (!(rest = strip(rest)).empty()) {
      // The last point has no blank after it; min turns npos into the rest's length.
      const size_t end = std::min(rest.find_first_of(" \t"), rest.size());
      group.members.push_back(point_id(rest.substr(0, end)));
      rest = rest.substr(end);
    }
    if (group.members.empty()) error("group has no points");
  }

  GroupTable finish() {
    std::string missing;
    uint32_t missing_count = 0;
    for (uint32_t g = 0; g < kGroupCount; ++g) {
      if (groups_[g].line != 0) continue;
      // Counts every missing group but names the first ten only, to keep the message short.
      if (missing_count++ < 10) missing += (missing.empty() ? "" : " ") + std::to_string(g);
    }
    if (missing_count != 0)
      fail_file(path_, std::to_string(missing_count) + " of the 109 groups missing: " + missing +
                           (missing_count > 10 ? " ..." : ""));
    GroupTable table;
    table.point_pixels = std::move(pixels_);
    for (const ParsedGroup& group : groups_) {
      // Each group's start is the number of members before it: groups of 3 and 2 points start at 0
      // and 3, and the next at 5. The extra offset after the loop closes the last group, so group
      // g always spans offsets g to g + 1.
      table.group_offsets.push_back(static_cast<uint32_t>(table.group_members.size()));
      table.group_members.insert(table.group_members.end(), group.members.begin(),
                                 group.members.end());
    }
    table.group_offsets.push_back(static_cast<uint32_t>(table.group_members.size()));
    return table;
  }

 private:
  static std::string_view strip(std::string_view text) {
    // '\r' counts as blank, so lines ending in CR LF parse like those ending in LF.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
  }
  // Bytes outside printable ASCII shown as \xNN, so that an invisible
  // character in a message can be seen.
  static std::string printable(const std::string& text) {
    std::string shown;
    char hex[8];
    // Unsigned, so that bytes from 0x80 up don't turn negative and print as more than two hex
    // digits.
    for (const unsigned char c : text) {
      if (c >= 0x20 && c < 0x7F) {
        shown += static_cast<char>(c);
      } else {
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        shown += hex;
      }
    }
    return shown;
  }
  static std::string shorten(std::string_view text) {
    return text.size() <= 40 ? std::string(text) : std::string(text.substr(0, 40)) + "...";
  }

  [[noreturn]] void error(const std::string& problem) const {
    fail_file(path_ + ":" + std::to_string(line_), problem);
  }

  uint32_t group_number(std::string_view text) const {
    uint32_t group = 0;
    if (!parse_u32(text, kGroupCount - 1, &group))
      error("group number '" + printable(shorten(text)) + "' is not one of 0..108");
    if (groups_[group].line != 0)
      error("group " + std::to_string(group) + " already given on line " +
            std::to_string(groups_[group].line));
    return group;
  }

  uint32_t point_id(std::string_view token) {
    const size_t comma = token.find(',');
    uint32_t x = 0, y = 0;
    if (comma == std::string_view::npos || !parse_u32(token.substr(0, comma), UINT32_MAX, &x) ||
        !parse_u32(token.substr(comma + 1), UINT32_MAX, &y))
      error("expected a point x,y, found '" + printable(shorten(token)) + "'");
    // Both coordinates are checked before they are combined: in a 640-wide frame, x = 640 in row 0
    // would otherwise become the first pixel of row 1.
    if (x >= width_ || y >= height_)
      error("point " + std::to_string(x) + "," + std::to_string(y) + " lies outside the " +
            std::to_string(width_) + "x" + std::to_string(height_) + " frame");
    const uint32_t pixel = y * width_ + x;
    // emplace leaves a known pixel's id alone. A new pixel gets the list's current size, which is
    // the index it is then stored at: the first two positions get ids 0 and 1, and a repeat of the
    // first returns 0 and adds nothing.
    const auto found = ids_.emplace(pixel, static_cast<uint32_t>(pixels_.size()));
    if (found.second) pixels_.push_back(pixel);
    return found.first->second;
  }

  const std::string& path_;
  const uint32_t width_;
  const uint32_t height_;
  uint32_t line_ = 0;
  std::vector<ParsedGroup> groups_;
  std::vector<uint32_t> pixels_;
  std::unordered_map<uint32_t, uint32_t> ids_;  // pixel index -> point id
};

}  // namespace

GroupTable parse_group_table(const std::string& path, const std::string& text, uint32_t width,
                             uint32_t height) {
  // Editors on some systems start UTF-8 text with a byte-order mark; UTF-16
  // is named rather than reported as binary.
  const bool utf8_mark = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
  // Tested before the NUL check, because ASCII characters in UTF-16 contain zero bytes and would
  // be reported as not text.
  if (text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0)
    fail_file(
        path,
        "is UTF-16 text (it starts with a UTF-16 byte-order mark); save it as UTF-8 or ASCII");
  if (text.find('\0') != std::string::npos) fail_file(path, "not a text file");
  TableParser parser(path, width, height);
  uint32_t number = 0;
  // The mark is skipped, or it would become part of the first line's group number.
  size_t start = utf8_mark ? 3 : 0;
  while (start < text.size()) {
    // A last line without '\n' ends at the text's end. Blank and comment lines are passed on too,
    // which keeps the numbers in messages equal to the file's lines.
    const size_t end = std::min(text.find('\n', start), text.size());
    parser.parse_line(std::string_view(text).substr(start, end - start), ++number);
    start = end + 1;
  }
  return parser.finish();
}

GroupTable read_group_table(const std::string& path, uint32_t width, uint32_t height) {
  const std::vector<uint8_t> bytes = read_file(path, 1, kMaxTableBytes, "group table");
  return parse_group_table(path, std::string(bytes.begin(), bytes.end()), width, height);
}

bool group_selected(const uint8_t* selection, uint32_t group) {
  // Lowest bit first: group 13 is bit 5 of byte 1.
  return (selection[group / 8] >> (group % 8) & 1u) != 0;
}

std::vector<uint32_t> group_numbers(const uint8_t* selection) {
  std::vector<uint32_t> groups;
  for (uint32_t g = 0; g < kGroupCount; ++g)
    if (group_selected(selection, g)) groups.push_back(g);
  return groups;
}

}  // namespace nailscope
