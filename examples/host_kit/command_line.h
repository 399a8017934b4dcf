// The command line of nailscope and its tools, from one table per program:
// each option is written once (its name, whether it takes a value, its
// help), and the usage text, the known names and the "did you mean" hint
// for a mistyped option all come from that table.
//
// The conventions: --name VALUE or --name=VALUE, each option at most once,
// -h for --help; anything else is refused with a message for the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nailscope {

struct OptionRow {
  // "--margin"; nullptr for a row of the usage text that is no option (a
  // heading, or with a label an option's second description).
  const char* name;
  // "N", the value's placeholder; nullptr for a flag.
  const char* value;
  // The description: its lines after the first start at the help column.
  // nullptr: the option is described in another row's label (--height in
  // "--width N --height N [--stride N]") and has no line of its own.
  const char* help;
  // The left column when it is not "NAME VALUE".
  const char* label = nullptr;
  // Parsing ends here (--help): what came before has been checked, what
  // follows is not looked at.
  bool stops = false;
};

struct CommandLine {
  const char* synopsis;  // the usage's first lines, each ending in '\n'
  const OptionRow* rows;
  size_t row_count;
  // Where descriptions start. A label too wide for it gets the description
  // on the next line (wrap_wide_labels) or two spaces after it.
  uint32_t help_column;
  bool wrap_wide_labels;
  const char* epilogue;  // after the options; may be empty
};

struct ParsedArgs {
  // Option and value ("" for a flag), in the order given.
  std::vector<std::pair<std::string, std::string>> values;
  std::string stopped_at;  // the stopping option given, if any
  bool has(const char* name) const;
  const std::string& get(const char* name) const;  // of an option that has() it
};

// A limit of the public headers in a help text: "1.." NAIL_TEXT(NAIL_MARGIN_MAX).
#define NAIL_TEXT(macro) NAIL_TEXT_OF(macro)
#define NAIL_TEXT_OF(value) #value

std::string usage_text(const CommandLine& line);

// False with the problem ("unknown option --stage (did you mean
// --stages?)") for a command line the table does not allow.
bool parse_command_line(const CommandLine& line, int argc, char** argv, ParsedArgs* args,
                        std::string* problem);

}  // namespace nailscope
