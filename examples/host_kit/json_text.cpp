/*
 * Builds JSON text piece by piece and makes arbitrary bytes printable. utf8_length decides for
 * both text functions which bytes are kept as characters and which are escaped one at a time.
 * JsonObject's methods append to one shared body: key() writes the comma, name and colon, and the
 * value must follow at once.
 */
#include "json_text.h"

#include <cmath>
#include <cstdio>

#include "failure.h"

namespace nailscope {

namespace {

// Bytes of the valid UTF-8 sequence at text[at], or 0 when there is none
// (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
size_t utf8_length(const std::string& text, size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms and 0xF5 and up would pass U+10FFFF, so they
  // count as no lead byte.
  const size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                        : c >= 0xE0 && c <= 0xEF ? 3
                        : c >= 0xF0 && c <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  // Keeps the lead byte's payload bits: for E2 82 AC the mask is 0x0F, and the code grows from 0x2
  // to 0x82 to 0x20AC.
  uint32_t code = c & (0x7Fu >> length);
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3Fu);
  }
  // Smallest code that needs each length. E0 80 80 decodes to 0, below 0x800, and is refused as
  // overlong.
  const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string json_quote(const std::string& text) {
  std::string out = "\"";
  char escape[8];
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const size_t length = utf8_length(text, at);
    if (length == 0) {
      std::snprintf(escape, sizeof escape, "\\udc%02x", c);
      out += escape;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out.append(text, at, length);
    }
    at += length == 0 ? 1 : length;
  }
  return out + "\"";
}

// For messages, not for JSON: quotes, backslashes and control characters stay as they are.
std::string shown_text(const std::string& text) {
  std::string out;
  char escape[8];
  for (size_t at = 0; at < text.size();) {
    const size_t length = utf8_length(text, at);
    if (length == 0) {
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[at]));
      out += escape;
      ++at;
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out;
}

void JsonObject::key(const char* name) {
  // An empty body means this is the first member, which takes no comma.
  if (!body_.empty()) body_ += ",";
  body_ += json_quote(name) + ":";
}

void JsonObject::string(const char* name, const std::string& value) {
  key(name);
  body_ += json_quote(value);
}

void JsonObject::integer(const char* name, uint64_t value) {
  key(name);
  body_ += std::to_string(value);
}

void JsonObject::number(const char* name, double value) {
  // Checked before key(), so a refused value leaves no name without a value in the body.
  if (!std::isfinite(value))
    fail(std::string("cannot write ") + (std::isnan(value) ? "NaN" : "an infinite value") +
         " as the JSON number " + json_quote(name) + "; JSON has no such number");
  // Room for the widest finite double in this form (309 digits, sign,
  // point and 6 decimals).
  char text[330];
  // Fixed six decimals: 0.1234567 is written as 0.123457, and 0.0000001 as 0.000000.
  std::snprintf(text, sizeof text, "%.6f", value);
  key(name);
  body_ += text;
}

void JsonObject::boolean(const char* name, bool value) {
  key(name);
  body_ += value ? "true" : "false";
}

void JsonObject::integers(const char* name, const std::vector<uint32_t>& values) {
  key(name);
  body_ += "[";
  // The comma goes before each value but the first, so an empty list gives [].
  for (size_t i = 0; i < values.size(); ++i)
    body_ += (i == 0 ? "" : ",") + std::to_string(values[i]);
  body_ += "]";
}

void JsonObject::strings(const char* name, const std::vector<std::string>& values) {
  key(name);
  body_ += "[";
  for (size_t i = 0; i < values.size(); ++i) body_ += (i == 0 ? "" : ",") + json_quote(values[i]);
  body_ += "]";
}

void JsonObject::raw(const char* name, const std::string& json) {
  // The text goes in unquoted and unchecked; it must already be one complete JSON value.
  key(name);
  body_ += json;
}

}  // namespace nailscope
