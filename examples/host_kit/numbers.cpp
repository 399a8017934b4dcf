/*
 * Turns option text into integers and lists. The signed and WIDTHxHEIGHT parsers hand their digits
 * to parse_u32, so one loop decides what counts as a number, and a number is stored only on
 * success.
 */
#include "numbers.h"

namespace nailscope {

bool parse_u32(std::string_view text, uint32_t max, uint32_t* value) {
  if (text.empty()) return false;
  uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<uint32_t>(c - '0');
    // Checking after each digit keeps result within 32 bits, so the next times ten cannot overflow
    // 64.
    if (result > max) return false;
  }
  *value = static_cast<uint32_t>(result);
  return true;
}

bool parse_i32(std::string_view text, int32_t min, int32_t max, int32_t* value) {
  const bool negative = !text.empty() && text[0] == '-';
  uint32_t magnitude = 0;
  // The unsigned subtraction gives the size of min even for -2147483648, whose negation does not
  // fit int32_t: the limit becomes 2147483648.
  const uint32_t limit = negative ? 0u - static_cast<uint32_t>(min) : static_cast<uint32_t>(max);
  if (!parse_u32(negative ? text.substr(1) : text, limit, &magnitude)) return false;
  *value = negative ? static_cast<int32_t>(0u - magnitude) : static_cast<int32_t>(magnitude);
  return true;
}

std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) return parts;
    start = comma + 1;
  }
}

bool parse_size(std::string_view text, uint32_t max, uint32_t* width, uint32_t* height) {
  // The first 'x' splits, so in "1x2x3" the height part is "2x3" and parse_u32 refuses it.
  const size_t cross = text.find('x');
  if (cross == std::string_view::npos) return false;
  uint32_t w = 0, h = 0;
  if (!parse_u32(text.substr(0, cross), max, &w) || !parse_u32(text.substr(cross + 1), max, &h))
    return false;
  if (w == 0 || h == 0) return false;
  *width = w;
  *height = h;
  return true;
}

std::string size_text(uint32_t width, uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace nailscope
