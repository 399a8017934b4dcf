#include "numbers.h"

namespace nailscope {

bool parse_u32(std::string_view text, uint32_t max, uint32_t* value) {
  if (text.empty()) return false;
  uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<uint32_t>(c - '0');
    if (result > max) return false;
  }
  *value = static_cast<uint32_t>(result);
  return true;
}

bool parse_size(std::string_view text, uint32_t max, uint32_t* width, uint32_t* height) {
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
