#include "options.h"

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>
#include <vector>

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

uint32_t number_option(std::string_view name, std::string_view value, uint32_t min, uint32_t max) {
  uint32_t result = 0;
  if (!parse_u32(value, max, &result) || result < min)
    fail_usage(std::string(name) + " " + std::string(value) + ": expected a whole number from " +
               std::to_string(min) + " to " + std::to_string(max));
  return result;
}

void size_option(std::string_view name, std::string_view value, uint32_t* width, uint32_t* height) {
  if (!parse_size(value, kMaxModelSide, width, height))
    fail_usage(std::string(name) + " " + std::string(value) +
               ": expected WIDTHxHEIGHT, each from 1 to " + std::to_string(kMaxModelSide));
}

// NV12 pairs columns and rows for its chroma, so both sides must be even.
void check_raw_geometry(const Options& o) {
  if ((o.width == 0) != (o.height == 0)) fail_usage("--width and --height go together");
  if (o.stride != 0 && o.width == 0) fail_usage("--stride needs --width and --height");
  if (o.width % 2 != 0)
    fail_usage("--width " + std::to_string(o.width) + ": NV12 needs an even width");
  if (o.height % 2 != 0)
    fail_usage("--height " + std::to_string(o.height) + ": NV12 needs an even height");
  if (o.stride != 0 && o.stride < o.width)
    fail_usage("--stride " + std::to_string(o.stride) + ": below the width " +
               std::to_string(o.width));
}

bool is_flag(std::string_view name) {
  return name == "--stages" || name == "--json" || name == "--out-each" || name == "--version" ||
         name == "--sweep" || name == "--overwrite" || name == "--quiet";
}

// Edits (insert, delete, replace) that turn a into b.
size_t edit_distance(std::string_view a, std::string_view b) {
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

// The options are the words "--name" of the usage text, so that an option
// added there is known here too.
std::vector<std::string_view> known_options() {
  std::vector<std::string_view> names;
  const std::string_view usage = usage_text();
  for (size_t at = usage.find("--"); at != std::string_view::npos; at = usage.find("--", at)) {
    size_t end = at + 2;
    while (end < usage.size() &&
           (std::islower(static_cast<unsigned char>(usage[end])) || usage[end] == '-'))
      ++end;
    if (end > at + 2) names.push_back(usage.substr(at, end - at));
    at = end;
  }
  return names;
}

// "unknown option --stage (did you mean --stages?)", the suggestion only
// when some option is a few edits away.
[[noreturn]] void fail_unknown(const std::string& name) {
  std::string_view nearest;
  size_t best = name.size() / 3 + 1;
  for (const std::string_view known : known_options()) {
    const size_t d = edit_distance(name, known);
    if (d <= best && (nearest.empty() || d < best)) {
      best = d;
      nearest = known;
    }
  }
  fail_usage("unknown option " + name +
             (nearest.empty() ? "" : " (did you mean " + std::string(nearest) + "?)"));
}

// --inspect reads only the model and, optionally, the sizes to check it for.
void check_inspect(const std::set<std::string>& seen) {
  for (const std::string& name : seen)
    if (name != "--inspect" && name != "--input-size" && name != "--output-size")
      fail_usage(name +
                 " does not apply to --inspect, which takes only --input-size and --output-size");
}

// Scoring judges each frame once; the sweep needs the truth to judge against.
void check_truth(const Options& o) {
  if (o.sweep && o.truth.empty())
    fail_usage("--sweep needs --truth: it judges the selection against the truth masks");
  if (!o.truth.empty() && o.repeat > 1)
    fail_usage("--repeat is for timing, and --truth scores each frame once");
}

}  // namespace

uint32_t usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count < 1 ? 1 : static_cast<uint32_t>(count);
}

const char* usage_text() {
  return "usage: nailscope --model FILE --frame PATH --groups FILE [options]\n"
         "       nailscope --inspect MODEL [--input-size WxH --output-size WxH]\n"
         "  --model FILE        model image for the NPU runtime\n"
         "  --frame PATH        a .png or .jpg photo, a raw NV12 frame, or a folder of frames\n"
         "  --groups FILE       group table: 109 lines \"GROUP: x,y x,y ...\"\n"
         "  --width N --height N [--stride N]\n"
         "                      size of raw NV12 frames (even, 2..4096); the row\n"
         "                      stride in bytes defaults to the width\n"
         "  --input-size WxH    the model's input size (default 320x320)\n"
         "  --output-size WxH   the model's output size (default 160x160)\n"
         "  --margin N          half side of the square tested around a point, 1..8 (default 4)\n"
         "  --threshold N       lowest accepted confidence, 1..255 (default 128)\n"
         "  --repeat N          run the frames N times over, with a timing summary (default 1)\n"
         "  --stages            also time conversion, input copy, NPU run, dequantisation\n"
         "                      and mapping one by one\n"
         "  --json              one JSON line per frame on stdout, then a summary line\n"
         "  --out DIR           output folder (default out)\n"
         "  --overwrite         let the outputs replace files in --out that nailscope did\n"
         "                      not write (never the run's own inputs)\n"
         "  --out-each          with a folder of frames: pictures for every frame, not\n"
         "                      only the last good one\n"
         "  --truth PATH        ground-truth masks (PNG, nonzero = nail, at camera size): one\n"
         "                      file for one frame, or a folder of masks named after the\n"
         "                      frames; prints mask IoU, precision, recall, and the unsafe\n"
         "                      selections and missed groups against what the truth admits\n"
         "  --sweep             with --truth: judge every threshold 1..255 and margin 1..8\n"
         "                      on the same masks; writes sweep.csv (nailscope-plot draws it)\n"
         "  --jobs N            run a folder's frames on N workers, each with its own\n"
         "                      session (1..256; default: the CPUs this process may use,\n"
         "                      1 with --stages or --repeat); the output is the same for\n"
         "                      every N\n"
         "  --quiet             no progress line on stderr (it is shown only on a terminal,\n"
         "                      and never with --json)\n"
         "  --png-level N       zlib level of the PNG pictures, 0..9 (default 1: fast; 9 makes\n"
         "                      them smaller and takes longer)\n"
         "  --save-output DIR   each frame's int8 output tensor as DIR/NAME.npy, its\n"
         "                      quantisation in DIR/NAME.txt\n"
         "  --inspect MODEL     print the model's tensors and check them against what\n"
         "                      nail_session_open accepts; exit 0 only if it would open\n"
         "  --version           the library and runtime versions\n"
         "  --help, -h          this text\n"
         "Options take their value as the next argument or after '=' (--margin=6).\n";
}

Options parse_options(int argc, char** argv) {
  const std::vector<std::string_view> known = known_options();
  Options o;
  std::set<std::string> seen;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      return o;
    }
    if (arg.substr(0, 2) != "--") fail_usage("unexpected argument '" + std::string(arg) + "'");
    const size_t equals = arg.find('=');
    const std::string name(arg.substr(0, equals));
    if (std::find(known.begin(), known.end(), name) == known.end()) fail_unknown(name);
    if (!seen.insert(name).second) fail_usage(name + " given twice");
    if (is_flag(name)) {
      if (equals != std::string_view::npos) fail_usage(name + " takes no value");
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
      else
        o.version = true;
      continue;
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else {
      if (i + 1 >= argc) fail_usage(name + " needs a value");
      value = argv[++i];
    }
    if (name == "--model")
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
    else
      fail_unknown(name);
  }
  o.input_size_given = seen.count("--input-size") != 0;
  o.output_size_given = seen.count("--output-size") != 0;
  if (o.version) {
    if (seen.size() != 1) fail_usage("--version takes no other option");
    return o;
  }
  if (seen.count("--inspect") != 0) {
    check_inspect(seen);
    if (o.inspect.empty()) fail_usage("--inspect needs a model file");
    return o;
  }
  if (o.model.empty()) fail_usage("--model is required");
  if (o.frame.empty()) fail_usage("--frame is required");
  if (o.groups.empty()) fail_usage("--groups is required");
  if (o.out.empty()) fail_usage("--out needs a folder name");
  if (seen.count("--save-output") != 0 && o.save_output.empty())
    fail_usage("--save-output needs a folder name");
  // Timing runs (--stages, --repeat) keep to one worker unless told
  // otherwise: workers beside it would share the caches and the memory
  // bandwidth the times are meant to show.
  if (o.jobs == 0) o.jobs = o.stages || o.repeat > 1 ? 1 : usable_cpus();
  check_raw_geometry(o);
  check_truth(o);
  o.stride_given = o.stride != 0;
  if (o.width != 0 && o.stride == 0) o.stride = o.width;
  return o;
}

}  // namespace nailscope
