// One JSON object on one line, built field by field, for --json. Every text
// it gives is valid JSON: a number JSON cannot hold is refused where it is
// written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nailscope {

class JsonObject {
 public:
  void string(const char* key, const std::string& value);
  void integer(const char* key, uint64_t value);  // every value, exactly
  // Six decimals (milliseconds, ratios). NaN and the infinities have no JSON
  // form: they throw a Failure naming the key, and nothing is written.
  void number(const char* key, double value);
  void boolean(const char* key, bool value);
  void integers(const char* key, const std::vector<uint32_t>& values);
  void strings(const char* key, const std::vector<std::string>& values);
  void raw(const char* key, const std::string& json);  // an object built the same way
  std::string text() const { return "{" + body_ + "}"; }

 private:
  void key(const char* name);
  std::string body_;
};

// The text as a JSON string literal, quotes included. A byte that is not
// part of valid UTF-8 (a file name may hold any byte but '/' and NUL)
// becomes \udcXX, as Python decodes such names ("surrogateescape"), so the
// line stays JSON and os.fsencode() gives the name's bytes back.
std::string json_quote(const std::string& text);

// The text for a message on stderr: bytes that are not valid UTF-8 shown as
// \xNN, the rest as it stands.
std::string shown_text(const std::string& text);

}  // namespace nailscope
