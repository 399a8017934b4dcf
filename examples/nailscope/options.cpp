/*
 * Turns the command line into one checked Options value, or ends in a usage failure. One table of
 * option rows drives both the shared parser and the usage text. The parsed values are then stored
 * one by one, each number and size checked against its own range on the way in. Rules that join
 * several options run only after all values are stored, so the order of the options on the command
 * line does not matter to them. Help, version and inspect return early, before the requirements
 * and defaults of a normal run apply.
 */
#include "options.h"

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "failure.h"
#include "fitpick.h"
#include "numbers.h"
#include "segrun.h"

namespace nailscope {
namespace {

constexpr uint32_t kMaxCameraSide = NAIL_GRID_MAX_SIDE;
constexpr uint32_t kMaxStride = NAIL_NV12_MAX_ROW_STRIDE;
constexpr uint32_t kMaxModelSide = NAIL_MODEL_MAX_SIDE;
constexpr uint32_t kMaxRepeat = 100000;
// Each worker holds a session (a copy of the model image, up to 16 MiB, and
// the runtime's tensors) and a frame's buffers; beyond this many a run gains
// nothing on any machine this program meets and may exhaust memory.
constexpr uint32_t kMaxJobs = 256;

// The upper bound is checked inside parse_u32 and the lower one here. fail_usage throws, so a
// caller gets a number within min..max or no number at all. For --margin and its like this is the
// only range check in this parser.
uint32_t number_option(std::string_view name, std::string_view value, uint32_t min, uint32_t max) {
  uint32_t result = 0;
  // The parse must come first: result is compared with min only once it holds a parsed value. With
  // min 2, as for --width, the text "1" parses and is then refused here.
  if (!parse_u32(value, max, &result) || result < min)
    fail_usage(std::string(name) + " " + std::string(value) + ": expected a whole number from " +
               std::to_string(min) + " to " + std::to_string(max));
  return result;
}

// Writes straight into the two fields of Options, replacing the default pair together. Both sides
// share the limit kMaxModelSide.
void size_option(std::string_view name, std::string_view value, uint32_t* width, uint32_t* height) {
  if (!parse_size(value, kMaxModelSide, width, height))
    fail_usage(std::string(name) + " " + std::string(value) +
               ": expected WIDTHxHEIGHT, each from 1 to " + std::to_string(kMaxModelSide));
}

// NV12 pairs columns and rows for its chroma, so both sides must be even.
void check_raw_geometry(const Options& o) {
  // Zero stands for "not given" here, which works because number_option refuses values below 2 for
  // all three options. After this line width and height are both zero or both set, so the next
  // check may look at the width alone.
  if ((o.width == 0) != (o.height == 0)) fail_usage("--width and --height go together");
  if (o.stride != 0 && o.width == 0) fail_usage("--stride needs --width and --height");
  if (o.width % 2 != 0)
    fail_usage("--width " + std::to_string(o.width) + ": NV12 needs an even width");
  if (o.height % 2 != 0)
    fail_usage("--height " + std::to_string(o.height) + ": NV12 needs an even height");
  // The stride counts bytes, and a row of the Y plane has one byte per pixel, so it cannot be
  // shorter than the width: 640 with width 642 is refused, 704 is accepted. Evenness is asked of
  // the width and height only.
  if (o.stride != 0 && o.stride < o.width)
    fail_usage("--stride " + std::to_string(o.stride) + ": below the width " +
               std::to_string(o.width));
}

// --inspect reads only the model and, optionally, the sizes to check it for.
void check_inspect(const std::set<std::string>& seen) {
  // Looks at the names given, not at the values, so an option that merely repeats its default is
  // refused too. The set is sorted, so with --stages and --json both present the message names
  // --json, whatever their order on the command line.
  for (const std::string& name : seen)
    if (name != "--inspect" && name != "--input-size" && name != "--output-size")
      fail_usage(name +
                 " does not apply to --inspect, which takes only --input-size and --output-size");
}

// Scoring judges each frame once; the sweep needs the truth to judge against.
void check_truth(const Options& o) {
  // An empty truth path means no truth was given. Since repeat defaults to 1, an explicit --repeat
  // 1 together with --truth passes, and 2 is the first value refused.
  if (o.sweep && o.truth.empty())
    fail_usage("--sweep needs --truth: it judges the selection against the truth masks");
  if (!o.truth.empty() && o.repeat > 1)
    fail_usage("--repeat is for timing, and --truth scores each frame once");
}

// The options in the order of the usage text.
// clang-format off
constexpr OptionRow kRows[] = {
    {"--model", "FILE", "model image for the NPU runtime"},
    {"--frame", "PATH", "a .png or .jpg photo, a raw NV12 frame, or a folder of frames"},
    {"--groups", "FILE", "group table: 109 lines \"GROUP: x,y x,y ...\""},
    {"--width", "N", "size of raw NV12 frames (even, 2.." NAIL_TEXT(NAIL_GRID_MAX_SIDE) "); the row\n"
                     "stride in bytes defaults to the width",
     "--width N --height N [--stride N]"},
    {"--height", "N", nullptr},
    {"--stride", "N", nullptr},
    {"--input-size", "WxH", "the model's input size (default 320x320)"},
    {"--output-size", "WxH", "the model's output size (default 160x160)"},
    {"--margin", "N", "half side of the square tested around a point, "
                     NAIL_TEXT(NAIL_MARGIN_MIN) ".." NAIL_TEXT(NAIL_MARGIN_MAX) " (default 4)"},
    {"--threshold", "N", "lowest accepted confidence, " NAIL_TEXT(NAIL_THRESHOLD_MIN) ".."
                        NAIL_TEXT(NAIL_THRESHOLD_MAX) " (default 128)"},
    {"--repeat", "N", "run the frames N times over, with a timing summary (default 1)"},
    {"--stages", nullptr, "also time conversion, input copy, NPU run, dequantisation\n"
                          "and mapping one by one"},
    {"--json", nullptr, "one JSON line per frame on stdout, then a summary line"},
    {"--out", "DIR", "output folder (default out)"},
    {"--overwrite", nullptr, "let the outputs replace files in --out that nailscope did\n"
                             "not write (never the run's own inputs)"},
    {"--out-each", nullptr, "with a folder of frames: pictures for every frame, not\n"
                            "only the last good one"},
    {"--truth", "PATH", "ground-truth masks (PNG, nonzero = nail, at camera size): one\n"
                        "file for one frame, or a folder of masks named after the\n"
                        "frames; prints mask IoU, precision, recall, and the unsafe\n"
                        "selections and missed groups against what the truth admits"},
    {"--sweep", nullptr, "with --truth: judge every threshold " NAIL_TEXT(NAIL_THRESHOLD_MIN) ".."
                         NAIL_TEXT(NAIL_THRESHOLD_MAX) " and margin " NAIL_TEXT(NAIL_MARGIN_MIN) ".."
                         NAIL_TEXT(NAIL_MARGIN_MAX) "\n"
                         "on the same masks; writes sweep.csv (nailscope-plot draws it)"},
    {"--jobs", "N", "run a folder's frames on N workers, each with its own\n"
                    "session (1..256; default: the CPUs this process may use,\n"
                    "1 with --stages or --repeat); the output is the same for\n"
                    "every N"},
    {"--quiet", nullptr, "no progress line on stderr (it is shown only on a terminal,\n"
                         "and never with --json)"},
    {"--png-level", "N", "zlib level of the PNG pictures, 0..9 (default 1: fast; 9 makes\n"
                         "them smaller and takes longer)"},
    {"--save-output", "DIR", "each frame's int8 output tensor as DIR/NAME.npy, its\n"
                             "quantisation in DIR/NAME.txt"},
    {"--inspect", "MODEL", "print the model's tensors and check them against what\n"
                           "nail_session_open accepts; exit 0 only if it would open"},
    {"--version", nullptr, "the library and runtime versions"},
    {"--help", nullptr, "this text", "--help, -h", true},
};
// clang-format on

constexpr CommandLine kCommandLine = {
    "usage: nailscope --model FILE --frame PATH --groups FILE [options]\n"
    "       nailscope --inspect MODEL [--input-size WxH --output-size WxH]\n",
    kRows,
    sizeof kRows / sizeof kRows[0],
    22,
    true,
    "Options take their value as the next argument or after '=' (--margin=6).\n"};

}  // namespace

// Counts the affinity mask, not the processors of the machine: a process pinned to 2 of 8 CPUs
// gets 2. If the mask cannot be read the answer is 1, so the result can always serve as a number
// of workers.
uint32_t usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count < 1 ? 1 : static_cast<uint32_t>(count);
}

// Not a recursion: the argument picks the overload that takes a CommandLine, and this one binds it
// to nailscope's own table.
std::string usage_text() { return usage_text(kCommandLine); }

// The order of the steps matters: store every value, handle the modes that end early, check what a
// run requires, then fill in the defaults that depend on other options.
Options parse_options(int argc, char** argv) {
  Options o;
  ParsedArgs args;
  std::string problem;
  if (!parse_command_line(kCommandLine, argc, argv, &args, &problem)) fail_usage(problem);
  // The help row is the one marked to stop the parser. From here only the help flag is set, and
  // values read before it are dropped without their range checks.
  if (!args.stopped_at.empty()) {
    o.help = true;
    return o;
  }
  // Keeps which options were named, since a field that holds its default cannot tell whether the
  // user typed that same value.
  std::set<std::string> seen;
  for (const auto& [name, text] : args.values) {
    seen.insert(name);
    const std::string_view value = text;
    // Each row of kRows except help needs a branch in this chain. A row without one would be
    // parsed and listed in the usage text, yet have no effect. If a name occurs twice in the
    // values, the later one overwrites the earlier.
    if (name == "--stages")
      o.stages = true;
    else if (name == "--json")
      o.json = true;
    else if (name == "--out-each")
      o.out_each = true;
    else if (name == "--sweep")
      o.sweep = true;
    else if (name == "--overwrite")
      o.overwrite = true;
    else if (name == "--quiet")
      o.quiet = true;
    else if (name == "--version")
      o.version = true;
    else if (name == "--model")
      o.model = value;
    else if (name == "--frame")
      o.frame = value;
    else if (name == "--groups")
      o.groups = value;
    else if (name == "--out")
      o.out = value;
    else if (name == "--inspect")
      o.inspect = value;
    else if (name == "--truth")
      o.truth = value;
    else if (name == "--width")
      o.width = number_option(name, value, 2, kMaxCameraSide);
    else if (name == "--height")
      o.height = number_option(name, value, 2, kMaxCameraSide);
    else if (name == "--stride")
      o.stride = number_option(name, value, 2, kMaxStride);
    else if (name == "--input-size")
      size_option(name, value, &o.input_width, &o.input_height);
    else if (name == "--output-size")
      size_option(name, value, &o.output_width, &o.output_height);
    else if (name == "--margin")
      o.margin = number_option(name, value, NAIL_MARGIN_MIN, NAIL_MARGIN_MAX);
    else if (name == "--threshold")
      o.threshold = number_option(name, value, NAIL_THRESHOLD_MIN, NAIL_THRESHOLD_MAX);
    else if (name == "--repeat")
      o.repeat = number_option(name, value, 1, kMaxRepeat);
    else if (name == "--jobs")
      o.jobs = number_option(name, value, 1, kMaxJobs);
    else if (name == "--png-level")
      o.png_level = number_option(name, value, 0, 9);
    else if (name == "--save-output")
      o.save_output = value;
  }
  // These two come from the names seen, because --input-size 320x320 leaves the same numbers as no
  // option at all. They are set before the early returns so that an inspect run has them as well.
  o.input_size_given = seen.count("--input-size") != 0;
  o.output_size_given = seen.count("--output-size") != 0;
  if (o.version) {
    // The set holds each name once, so a size of 1 means that --version was the only option named.
    if (seen.size() != 1) fail_usage("--version takes no other option");
    return o;
  }
  // Tests the name and not o.inspect, so that an empty value, as in --inspect=, reaches its own
  // message instead of falling through to a normal run that asks for --model.
  if (seen.count("--inspect") != 0) {
    check_inspect(seen);
    if (o.inspect.empty()) fail_usage("--inspect needs a model file");
    return o;
  }
  if (o.model.empty()) fail_usage("--model is required");
  if (o.frame.empty()) fail_usage("--frame is required");
  if (o.groups.empty()) fail_usage("--groups is required");
  // The default is "out", so this is empty only when an empty value was given. For --save-output
  // empty is the default, which is why the next check also asks whether the option was named.
  if (o.out.empty()) fail_usage("--out needs a folder name");
  if (seen.count("--save-output") != 0 && o.save_output.empty())
    fail_usage("--save-output needs a folder name");
  // Timing runs (--stages, --repeat) keep to one worker unless told
  // otherwise: workers beside it would share the caches and the memory
  // bandwidth the times are meant to show.
  if (o.jobs == 0) o.jobs = o.stages || o.repeat > 1 ? 1 : usable_cpus();
  // Must run before the stride default is filled in: it reads a zero stride as "not given", and a
  // filled one would no longer show what the user asked for.
  check_raw_geometry(o);
  check_truth(o);
  // Recorded before the next line replaces the zero. With --width 640 alone for the row size,
  // stride becomes 640 while stride_given stays false.
  o.stride_given = o.stride != 0;
  if (o.width != 0 && o.stride == 0) o.stride = o.width;
  return o;
}

}  // namespace nailscope
