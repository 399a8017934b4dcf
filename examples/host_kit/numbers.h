// Strict parsing of the decimal numbers in options and group tables: digits
// only, no sign, no spaces, no overflow.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nailscope {

// True when text is a decimal number from 0 to max; *value receives it.
bool parse_u32(std::string_view text, uint32_t max, uint32_t* value);

// "WIDTHxHEIGHT", each part 1..max.
bool parse_size(std::string_view text, uint32_t max, uint32_t* width, uint32_t* height);

// The "WIDTHxHEIGHT" form parse_size reads, for messages.
std::string size_text(uint32_t width, uint32_t height);

}  // namespace nailscope
