/*
 * Builds JSON text by appending to one string. Each value method first calls key, which writes the
 * comma and the quoted name, then adds its value; body_ holds the members without outer braces.
 */
#include "json_text.h"

#include <cstdio>

namespace nailscope {

std::string json_quote(const std::string& text) {
  std::string out = "\"";
  char escape[8];
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);  // UTF-8 passes through; other bytes are the file name's own
    }
  }
  return out + "\"";
}

void JsonObject::key(const char* name) {
  // An empty body_ marks the first member, the one that takes no comma.
  if (!body_.empty()) body_ += ",";
  body_ += json_quote(name) + ":";
}

void JsonObject::string(const char* name, const std::string& value) {
  key(name);
  body_ += json_quote(value);
}

void JsonObject::integer(const char* name, uint32_t value) {
  key(name);
  body_ += std::to_string(value);
}

void JsonObject::number(const char* name, double value) {
  char text[32];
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
  for (size_t i = 0; i < values.size(); ++i) body_ += (i == 0 ? "" : ",") + std::to_string(values[i]);
  body_ += "]";
}

void JsonObject::strings(const char* name, const std::vector<std::string>& values) {
  key(name);
  body_ += "[";
  for (size_t i = 0; i < values.size(); ++i) body_ += (i == 0 ? "" : ",") + json_quote(values[i]);
  body_ += "]";
}

// The text goes in unquoted and unchecked, so it must already be valid JSON, such as a nested
// object.
void JsonObject::raw(const char* name, const std::string& json) {
  key(name);
  body_ += json;
}

}  // namespace nailscope
