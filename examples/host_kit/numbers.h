// Strict parsing of the decimal numbers in options and group tables: digits
// only, no sign, no spaces, no overflow.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nailscope {

// True when text is a decimal number from 0 to max; *value receives it.
bool parse_u32(std::string_view text, uint32_t max, uint32_t* value);

// The same with a leading '-' for a negative number: min..max (min <= 0 <= max).
bool parse_i32(std::string_view text, int32_t min, int32_t max, int32_t* value);

// The parts of a comma-separated list ("1,2" gives "1" and "2"; "" one
// empty part), for the options that take one.
std::vector<std::string_view> split_commas(std::string_view text);

// "WIDTHxHEIGHT", each part 1..max.
bool parse_size(std::string_view text, uint32_t max, uint32_t* width, uint32_t* height);

// The "WIDTHxHEIGHT" form parse_size reads, for messages.
std::string size_text(uint32_t width, uint32_t height);

}  // namespace nailscope
