/*
 * Checks argv against a table of option rows and renders that same table as help.
 * parse_command_line walks the arguments left to right, looks each name up with find_option and
 * appends name and value to ParsedArgs, which has() and get() search. The first argument the table
 * does not allow ends the walk with a message in problem; pairs gathered before it stay in args.
 */
#include "command_line.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace nailscope {
namespace {

const OptionRow* find_option(const CommandLine& line, std::string_view name) {
  for (size_t i = 0; i < line.row_count; ++i)
    if (line.rows[i].name != nullptr && name == line.rows[i].name) return &line.rows[i];
  return nullptr;
}

// Edits (insert, delete, replace) that turn a into b.
size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the distance table, updated in place: after round i, row[j] is the distance from
  // the first i characters of a to the first j of b.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// "unknown option --stage (did you mean --stages?)", the hint only when some
// option is a few edits away; the first of the table on a tie.
std::string unknown_option(const CommandLine& line, const std::string& name) {
  const char* nearest = nullptr;
  // The limit grows with the name: "--stage" has 7 characters, so up to 7 / 3 + 1 = 3 edits still
  // give a hint.
  size_t best = name.size() / 3 + 1;
  for (size_t i = 0; i < line.row_count; ++i) {
    if (line.rows[i].name == nullptr) continue;
    const size_t d = edit_distance(name, line.rows[i].name);
    if (d <= best && (nearest == nullptr || d < best)) {
      best = d;
      nearest = line.rows[i].name;
    }
  }
  return "unknown option " + name +
         (nearest == nullptr ? "" : " (did you mean " + std::string(nearest) + "?)");
}

void append_row(const CommandLine& line, const OptionRow& row, std::string* text) {
  std::string left = "  ";
  if (row.label != nullptr)
    left += row.label;
  else if (row.name != nullptr)
    left += std::string(row.name) + (row.value != nullptr ? " " + std::string(row.value) : "");
  // help must not be null here; usage_text skips such rows.
  const std::string_view help = row.help;
  const std::string indent(line.help_column, ' ');
  if (help.empty()) {
    *text += left + "\n";
    return;
  }
  if (left.size() == 2) {  // a heading: the text alone, indented as the options are
  } else if (left.size() + 2 <= line.help_column) {
    // At least two spaces separate label and help: with help_column 20, a left part of up to 18
    // characters is padded.
    left.resize(line.help_column, ' ');
  } else {
    left += line.wrap_wide_labels ? "\n" + indent : "  ";
  }
  *text += left;
  for (size_t start = 0; start < help.size();) {
    const size_t end = std::min(help.find('\n', start), help.size());
    if (start != 0) *text += indent;
    *text += std::string(help.substr(start, end - start)) + "\n";
    // Steps over the newline, so a final '\n' in the help adds no blank line.
    start = end + 1;
  }
}

}  // namespace

bool ParsedArgs::has(const char* name) const {
  for (const auto& [given, value] : values)
    if (given == name) return true;
  return false;
}

// The reference points into this object, so it may dangle once values changes.
const std::string& ParsedArgs::get(const char* name) const {
  for (const auto& [given, value] : values)
    if (given == name) return value;
  return stopped_at;  // not reached for an option has() finds
}

std::string usage_text(const CommandLine& line) {
  std::string text = line.synopsis;
  for (size_t i = 0; i < line.row_count; ++i)
    if (line.rows[i].help != nullptr) append_row(line, line.rows[i], &text);
  return text + line.epilogue;
}

bool parse_command_line(const CommandLine& line, int argc, char** argv, ParsedArgs* args,
                        std::string* problem) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] == std::string_view("-h") ? "--help" : argv[i];
    const size_t equals = arg.find('=');
    // Without '=', equals is npos and the whole argument is the name.
    const std::string name(arg.substr(0, equals));
    const OptionRow* option = find_option(line, name);
    // Tested before the "--" and duplicate checks, and never added to values.
    if (option != nullptr && option->stops) {
      args->stopped_at = name;
      return true;
    }
    if (arg.substr(0, 2) != "--") {
      *problem = "unexpected argument '" + std::string(arg) + "'";
      return false;
    }
    if (option == nullptr) {
      *problem = unknown_option(line, name);
      return false;
    }
    if (args->has(name.c_str())) {
      *problem = name + " given twice";
      return false;
    }
    std::string value;
    if (option->value == nullptr) {
      if (equals != std::string_view::npos) {
        *problem = name + " takes no value";
        return false;
      }
    } else if (equals != std::string_view::npos) {
      // Split at the first '=': "--name=a=b" gives "a=b", and "--name=" an empty value.
      value = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      // Takes the next argument whatever it looks like, even one starting with "--".
      value = argv[++i];
    } else {
      *problem = name + " needs a value";
      return false;
    }
    args->values.emplace_back(name, value);
  }
  return true;
}

}  // namespace nailscope
