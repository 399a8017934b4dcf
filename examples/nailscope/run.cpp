#include "run.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "failure.h"
#include "file_bytes.h"
#include "fitpick.h"
#include "frame_files.h"
#include "group_table.h"
#include "interrupt.h"
#include "json_text.h"
#include "model_check.h"
#include "numbers.h"
#include "output_set.h"
#include "overlay.h"
#include "picture_file.h"
#include "segrun.h"
#include "stage_times.h"
#include "staged_frame.h"
#include "truth_run.h"
#include "version.h"

namespace nailscope {
namespace {

constexpr uint64_t kMaxModelBytes = 16u << 20;  // what nail_session_open accepts
constexpr uint32_t kSelectionBytes = 14;

// Closes the session however the run ends.
class Session {
 public:
  ~Session() { nail_session_close(&handle_); }
  NailSession** address() { return &handle_; }
  NailSession* get() const { return handle_; }

 private:
  NailSession* handle_ = nullptr;
};

std::string selection_hex(const uint8_t* selection, const char* separator) {
  std::string text;
  char byte[4];
  for (uint32_t i = 0; i < kSelectionBytes; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", selection[i]);
    text += (i == 0 ? "" : separator) + std::string(byte);
  }
  return text;
}

std::vector<uint32_t> selected_groups(const uint8_t* selection) {
  std::vector<uint32_t> groups;
  for (uint32_t g = 0; g < kGroupCount; ++g)
    if (group_selected(selection, g)) groups.push_back(g);
  return groups;
}

std::string group_list(const std::vector<uint32_t>& groups) {
  std::string text;
  for (const uint32_t g : groups) text += (text.empty() ? "" : " ") + std::to_string(g);
  return text.empty() ? "none" : text;
}

ModelSizes sizes_of(const Options& o) {
  return ModelSizes{o.input_width, o.input_height, o.output_width, o.output_height};
}

// On a refusal the same contract is checked through the runtime, so the
// message names the first rule that fails instead of a generic reason.
void open_session(Session* session, const std::vector<uint8_t>& model, const Options& o) {
  const int32_t result =
      nail_session_open(session->address(), model.data(), static_cast<uint32_t>(model.size()),
                        o.input_width, o.input_height, o.output_width, o.output_height);
  if (result == 0) return;
  std::string why = first_failure(check_model(model, sizes_of(o), false, false));
  if (why.empty())
    why = "the tensors meet the contract, but the runtime refused their memory or binding";
  why += not_a_model_hint(model, o.model);
  fail_file(o.model, "nail_session_open returned " + std::to_string(result) + ": " + why +
                         " (nailscope --inspect " + o.model + " shows the model's tensors)");
}

// The buffers of a run, allocated once for every frame.
struct Buffers {
  std::vector<uint8_t> nv12, decoded_rgb;
  std::vector<uint8_t> mask, confidence;
  std::vector<uint8_t> point_state;
  uint8_t selection[kSelectionBytes] = {};
  std::vector<uint8_t> display_rgb, picture;
};

// What the pictures are drawn from: the frame whose results they show.
struct FrameResult {
  const FrameFile* frame = nullptr;
  std::vector<uint8_t> nv12, mask, confidence, point_state;
  uint8_t selection[kSelectionBytes] = {};
  bool scored = false;  // with --truth: unsafe holds the groups to mark
  uint8_t unsafe[kSelectionBytes] = {};
};

void write_picture(OutputSet* outputs, const std::string& name, const uint8_t* pixels,
                   uint32_t width, uint32_t height, uint32_t channels) {
  const std::string path = outputs->stage(name);
  std::string error;
  if (!write_picture_file(path, pixels, width, height, channels, &error))
    fail_file(path, "cannot write the picture: " + error);
}

// mask (nail pixels white), confidence (colour map) and overlay.
void write_frame_pictures(OutputSet* outputs, const std::string& prefix, const FrameResult& r,
                          const FrameSet& set, const GroupTable& table, const Options& o,
                          Buffers* b) {
  const uint32_t w = set.width, h = set.height;
  const size_t pixels = size_t{w} * h;
  b->picture.resize(pixels);
  for (size_t i = 0; i < pixels; ++i) b->picture[i] = r.mask[i] == 1 ? 255 : 0;
  write_picture(outputs, prefix + picture_name("mask", 1), b->picture.data(), w, h, 1);
  colour_confidence(r.confidence.data(), pixels, &b->picture);
  write_picture(outputs, prefix + picture_name("confidence", 3), b->picture.data(), w, h, 3);

  // The frame as the library sees it: its own NV12 to RGB at camera size.
  b->display_rgb.resize(pixels * 3);
  if (nail_nv12_rgb(r.nv12.data(), r.frame->nv12_size, w, h, r.frame->row_stride,
                    b->display_rgb.data(), static_cast<uint32_t>(pixels * 3), w, h) != 0)
    fail_file(r.frame->path, "nail_nv12_rgb could not convert the frame for the overlay");
  const OverlayInput overlay = {b->display_rgb.data(),
                                r.mask.data(),
                                w,
                                h,
                                &table,
                                r.point_state.data(),
                                r.selection,
                                o.margin,
                                r.scored ? r.unsafe : nullptr};
  draw_overlay(overlay, &b->picture);
  write_picture(outputs, prefix + picture_name("overlay", 3), b->picture.data(), w,
                h + legend_height(w, r.scored), 3);
}

// One frame through the session; false when libsegrun failed it.
bool run_session_frame(const Session& session, const FrameFile& frame, const FrameSet& set,
                       Buffers* b, FrameTimes* times, std::string* error) {
  const uint32_t pixels = set.width * set.height;
  Stopwatch frame_clock;
  const int32_t result =
      nail_session_frame(session.get(), b->nv12.data(), frame.nv12_size, set.width, set.height,
                         frame.row_stride, b->mask.data(), b->confidence.data(), pixels);
  (*times)[static_cast<uint32_t>(Stage::kFrame)] = frame_clock.milliseconds();
  if (result == 0) return true;
  *error = frame.path + ": the frame failed in libsegrun (nail_session_frame returned " +
           std::to_string(result) + ")";
  return false;
}

// nail_mask_valid and nail_select_109 on the frame's result; a refusal here
// is the table's or the library's fault, not the frame's, and ends the run.
void check_and_select(const FrameFile& frame, const FrameSet& set, const GroupTable& table,
                      const Options& o, Buffers* b, FrameTimes* times) {
  const uint32_t pixels = set.width * set.height;
  Stopwatch check_clock;
  const int32_t valid = nail_mask_valid(b->mask.data(), pixels);
  (*times)[static_cast<uint32_t>(Stage::kCheck)] = check_clock.milliseconds();
  if (valid != 1) fail_file(frame.path, "the frame's mask holds values other than 0 and 1");

  Stopwatch select_clock;
  const int32_t result = nail_select_109(
      b->mask.data(), b->confidence.data(), set.width, set.height, table.point_pixels.data(),
      static_cast<uint32_t>(table.point_pixels.size()), table.group_offsets.data(),
      table.group_members.data(), static_cast<uint32_t>(table.group_members.size()), o.margin,
      o.threshold, b->point_state.data(), b->selection);
  (*times)[static_cast<uint32_t>(Stage::kSelect)] = select_clock.milliseconds();
  if (result != 0)
    fail_file(o.groups,
              "nail_select_109 refused the table (returned " + std::to_string(result) + ")");
}

struct Verdicts {
  uint32_t fits = 0, does_not_fit = 0, not_judged = 0;
};

Verdicts count_verdicts(const std::vector<uint8_t>& point_state) {
  Verdicts v;
  for (const uint8_t s : point_state) (s == 1 ? v.fits : s == 2 ? v.does_not_fit : v.not_judged)++;
  return v;
}

std::string stage_text(const FrameTimes& t) {
  std::string text;
  char item[48];
  for (const Stage s :
       {Stage::kConvert, Stage::kCopy, Stage::kNpu, Stage::kDequant, Stage::kMap, Stage::kSelect}) {
    std::snprintf(item, sizeof item, "%s%s %.3f ms", text.empty() ? "" : ", ", stage_name(s),
                  t[static_cast<uint32_t>(s)]);
    text += item;
  }
  return text;
}

std::string json_times(const FrameTimes& t, bool stages) {
  JsonObject times;
  for (uint32_t s = 0; s < (stages ? kStageCount : kFrameStageCount); ++s)
    times.number(stage_name(static_cast<Stage>(s)), t[s]);
  return times.text();
}

void print_summary(const StageTimes& times, bool stages, double open_ms, double close_ms) {
  std::printf("summary over %u frames   median ms   worst ms\n", times.frames());
  for (uint32_t s = 0; s < (stages ? kStageCount : kFrameStageCount); ++s) {
    const Stage stage = static_cast<Stage>(s);
    std::printf("  %-20s %10.3f %10.3f\n", stage_name(stage), times.median(stage),
                times.worst(stage));
  }
  std::printf("open %.3f ms, close %.3f ms\n", open_ms, close_ms);
}

// The figures of the --json summary line; `error` is set when the run ended
// on a failure.
struct JsonSummary {
  uint32_t frames = 0, failed = 0, skipped = 0;
  double open_ms = 0, close_ms = 0;
  std::vector<std::string> written;
  std::string error;
  std::string truth, sweep;  // JSON objects of the scoring, when there is any
};

void print_json_summary(const StageTimes& times, bool stages, const JsonSummary& s) {
  JsonObject median, worst;
  for (uint32_t i = 0; i < (stages ? kStageCount : kFrameStageCount); ++i) {
    median.number(stage_name(static_cast<Stage>(i)), times.median(static_cast<Stage>(i)));
    worst.number(stage_name(static_cast<Stage>(i)), times.worst(static_cast<Stage>(i)));
  }
  JsonObject summary;
  summary.integer("frames", s.frames);
  summary.integer("failed", s.failed);
  summary.integer("skipped_entries", s.skipped);
  summary.raw("median_ms", median.text());
  summary.raw("worst_ms", worst.text());
  summary.number("open_ms", s.open_ms);
  summary.number("close_ms", s.close_ms);
  if (!s.truth.empty()) summary.raw("truth", s.truth);
  if (!s.sweep.empty()) summary.raw("sweep", s.sweep);
  summary.strings("wrote", s.written);
  if (!s.error.empty()) summary.string("error", s.error);
  JsonObject line;
  line.raw("summary", summary.text());
  std::printf("%s\n", line.text().c_str());
  std::fflush(stdout);
}

// The --json line of a frame, or of the model, that failed.
void print_failed_record(const std::string& file, const std::string& error) {
  JsonObject line;
  line.string("file", file);
  line.string("result", "failed");
  line.string("error", error);
  std::printf("%s\n", line.text().c_str());
  std::fflush(stdout);
}

constexpr char kStagesNote[] =
    "stage times: convert, copy, dequant and map run the exported transforms and the row copy on "
    "the frame's sizes; npu is rknn_run timed directly on a second runtime context of the same "
    "model";

class Runner {
 public:
  Runner(const Options& o, const FrameSet& set, const GroupTable& table, std::vector<uint8_t> model,
         TruthRun* truth)
      : o_(o), set_(set), table_(table), model_(std::move(model)), outputs_(o.out), truth_(truth) {
    const size_t pixels = size_t{set.width} * set.height;
    b_.mask.resize(pixels);
    b_.confidence.resize(pixels);
    b_.point_state.resize(table.point_pixels.size());
    bad_.assign(set.files.size(), false);
  }

  // With --json, a run that ends on a failure still ends stdout with the
  // summary line.
  int run() {
    try {
      return run_frames();
    } catch (const Failure& failure) {
      if (o_.json) report_end({}, 0, failure.message);
      throw;
    }
  }

 private:
  int run_frames() {
    if (!o_.json && !set_.skipped.empty()) {
      std::string names;
      for (size_t i = 0; i < set_.skipped.size() && i < 5; ++i)
        names += (i == 0 ? "" : ", ") + set_.skipped[i];
      std::printf("skipped %zu entries of %s that are not frames: %s%s\n", set_.skipped.size(),
                  o_.frame.c_str(), names.c_str(), set_.skipped.size() > 5 ? ", ..." : "");
    }
    Stopwatch open_clock;
    open();
    open_ms_ = open_clock.milliseconds();
    if (o_.stages) {
      staged_ = std::make_unique<StagedFrame>();
      const std::string error =
          staged_->open(model_, o_.input_width, o_.input_height, o_.output_width, o_.output_height,
                        set_.width, set_.height);
      if (!error.empty()) fail_file(o_.model, error);
      if (!o_.json) {
        std::printf("%s\n", kStagesNote);
        if (runtime_is_standin())
          std::printf(
              "the runtime is the project's stand-in: its run is a CPU computation, not an "
              "NPU's\n");
      }
    }
    many_ = set_.files.size() > 1 || o_.repeat > 1;
    total_ = static_cast<uint32_t>(set_.files.size()) * o_.repeat;
    for (uint32_t pass = 0; pass < o_.repeat; ++pass)
      for (size_t i = 0; i < set_.files.size(); ++i) run_frame(pass, i);

    Stopwatch close_clock;
    nail_session_close(session_.address());
    const double close_ms = close_clock.milliseconds();
    stop_if_interrupted();
    if (good_ == 0) fail_file(o_.frame, "no frame could be run; see the messages above");
    if (!o_.out_each) write_frame_pictures(&outputs_, "", last_, set_, table_, o_, &b_);
    if (truth_) truth_->stage_outputs(&outputs_, o_.json);
    stop_if_interrupted();
    const std::vector<std::string> written = outputs_.commit();
    report_end(written, close_ms, "");
    if (failed_ != 0) {
      std::fprintf(stderr, "nailscope: %u of %u frames failed\n", failed_, total_);
      return kExitFailure;
    }
    return 0;
  }

  void open() {
    try {
      open_session(&session_, model_, o_);
    } catch (const Failure& failure) {
      if (o_.json) print_failed_record(o_.model, failure.message);
      throw;
    }
  }

  void frame_failed(size_t index, const std::string& message) {
    bad_[index] = true;
    ++failed_;
    if (o_.json) print_failed_record(set_.files[index].path, message);
    if (!set_.from_folder) fail(message);
    std::fprintf(stderr, "nailscope: %s\n", shown_text(message).c_str());
  }

  void run_frame(uint32_t pass, size_t index) {
    stop_if_interrupted();
    if (bad_[index]) {
      if (pass > 0) --total_;  // reported once, in the first pass
      return;
    }
    const FrameFile& frame = set_.files[index];
    FrameTimes times{};
    Stopwatch load_clock;
    try {
      load_frame(frame, set_, &b_.nv12, &b_.decoded_rgb);
    } catch (const Failure& failure) {
      frame_failed(index, failure.message);
      return;
    }
    times[static_cast<uint32_t>(Stage::kLoad)] = load_clock.milliseconds();
    std::string error;
    if (!run_session_frame(session_, frame, set_, &b_, &times, &error)) {
      const std::string cause = failed_frame_cause(
          model_, o_.input_width, o_.input_height, o_.output_width, o_.output_height, set_.width,
          set_.height, b_.nv12.data(), frame.nv12_size, frame.row_stride);
      frame_failed(index, cause.empty() ? error : error + ": " + cause);
      // A failed frame fails the session for good: a new one for the rest.
      nail_session_close(session_.address());
      open();
      return;
    }
    check_and_select(frame, set_, table_, o_, &b_, &times);
    bool same = true;
    if (staged_) {
      StageMs ms;
      if (!staged_->run(b_.nv12.data(), frame.nv12_size, frame.row_stride, b_.mask.data(),
                        b_.confidence.data(), &ms, &same, &error))
        fail_file(frame.path, "the stage timing failed: " + error);
      times[static_cast<uint32_t>(Stage::kConvert)] = ms.convert;
      times[static_cast<uint32_t>(Stage::kCopy)] = ms.copy;
      times[static_cast<uint32_t>(Stage::kNpu)] = ms.npu;
      times[static_cast<uint32_t>(Stage::kDequant)] = ms.dequant;
      times[static_cast<uint32_t>(Stage::kMap)] = ms.map;
    }
    if (!score_frame(index)) return;
    times_.add(times);
    last_times_ = times;
    last_same_ = same;
    ++good_;
    keep_result(frame);
    if (pass == 0 && o_.out_each)
      write_frame_pictures(&outputs_, frame.output_name + "/", last_, set_, table_, o_, &b_);
    report_frame(frame, times, same);
  }

  // Against the frame's truth mask; a mask that cannot be read fails the frame.
  bool score_frame(size_t index) {
    if (!truth_) return true;
    try {
      const TruthScore& score =
          truth_->score(index, b_.mask.data(), b_.confidence.data(), b_.selection);
      std::copy(score.groups.unsafe, score.groups.unsafe + kSelectionBytes, unsafe_);
    } catch (const Failure& failure) {
      frame_failed(index, failure.message);
      return false;
    }
    return true;
  }

  void keep_result(const FrameFile& frame) {
    last_.frame = &frame;
    last_.nv12 = b_.nv12;
    last_.mask = b_.mask;
    last_.confidence = b_.confidence;
    last_.point_state = b_.point_state;
    std::copy(b_.selection, b_.selection + kSelectionBytes, last_.selection);
    last_.scored = truth_ != nullptr;
    std::copy(unsafe_, unsafe_ + kSelectionBytes, last_.unsafe);
  }

  void report_frame(const FrameFile& frame, const FrameTimes& times, bool same) {
    const std::vector<uint32_t> groups = selected_groups(b_.selection);
    if (o_.json) {
      const Verdicts v = count_verdicts(b_.point_state);
      JsonObject points;
      points.integer("fits", v.fits);
      points.integer("does_not_fit", v.does_not_fit);
      points.integer("not_judged", v.not_judged);
      JsonObject line;
      line.string("file", frame.path);
      line.string("result", "ok");
      line.string("selection", selection_hex(b_.selection, ""));
      line.integer("selected_count", static_cast<uint32_t>(groups.size()));
      line.integers("selected", groups);
      line.raw("points", points.text());
      line.raw("times_ms", json_times(times, o_.stages));
      if (o_.stages) line.boolean("stages_match_frame", same);
      if (truth_) line.raw("truth", truth_->frame_json());
      std::printf("%s\n", line.text().c_str());
    } else if (many_) {
      std::printf("frame %u/%u %s: selection %s, %zu groups; %s\n", times_.frames() + failed_,
                  total_, frame.path.c_str(), selection_hex(b_.selection, "").c_str(),
                  groups.size(), format_frame_times(times, kFrameStageCount).c_str());
      if (o_.stages)
        std::printf("  stages: %s%s\n", stage_text(times).c_str(),
                    same ? "" : "; the staged result DIFFERS from nail_session_frame's");
      if (truth_) std::printf("%s", truth_->frame_text(false).c_str());
    }
    std::fflush(stdout);
  }

  void report_end(const std::vector<std::string>& written, double close_ms,
                  const std::string& error) {
    if (o_.json) {
      JsonSummary summary;
      summary.frames = total_;
      summary.failed = failed_;
      summary.skipped = static_cast<uint32_t>(set_.skipped.size());
      summary.open_ms = open_ms_;
      summary.close_ms = close_ms;
      summary.written = written;
      summary.error = error;
      if (truth_) summary.truth = truth_->summary_json();
      if (o_.sweep) summary.sweep = truth_->sweep_json();
      print_json_summary(times_, o_.stages, summary);
      return;
    }
    if (many_) {
      print_summary(times_, o_.stages, open_ms_, close_ms);
    } else {
      const FrameFile& frame = set_.files[0];
      const std::vector<uint32_t> groups = selected_groups(last_.selection);
      if (frame.format == FrameFormat::kRawNv12)
        std::printf("frame %s: %s raw NV12, stride %u\n", frame.path.c_str(),
                    size_text(set_.width, set_.height).c_str(), frame.row_stride);
      else
        std::printf("frame %s: %s %s, converted to NV12 (stride %u)\n", frame.path.c_str(),
                    size_text(set_.width, set_.height).c_str(), format_name(frame.format),
                    frame.row_stride);
      std::printf("groups %s: 109 groups, %zu points; margin %u, threshold %u\n", o_.groups.c_str(),
                  table_.point_pixels.size(), o_.margin, o_.threshold);
      std::printf("selection: %s\n", selection_hex(last_.selection, " ").c_str());
      std::printf("selected groups: %s\n", group_list(groups).c_str());
      std::printf("%zu of 109 groups selected\n", groups.size());
      std::printf("times: open %.3f ms, %s, close %.3f ms\n", open_ms_,
                  format_frame_times(last_times_, kFrameStageCount).c_str(), close_ms);
      if (o_.stages)
        std::printf("stages: %s%s\n", stage_text(last_times_).c_str(),
                    last_same_ ? "" : "; the staged result DIFFERS from nail_session_frame's");
      if (truth_) std::printf("%s", truth_->frame_text(true).c_str());
    }
    if (truth_) std::printf("%s", truth_->summary_text(o_.out).c_str());
    if (failed_ != 0) std::printf("%u of %u frames failed\n", failed_, total_);
    std::printf("wrote");
    for (const std::string& path : written) std::printf(" %s", path.c_str());
    std::printf("\n");
  }

  const Options& o_;
  const FrameSet& set_;
  const GroupTable& table_;
  std::vector<uint8_t> model_;  // kept: a failed session is reopened from it
  OutputSet outputs_;
  TruthRun* truth_;
  uint8_t unsafe_[kSelectionBytes] = {};  // of the frame just scored
  Session session_;
  std::unique_ptr<StagedFrame> staged_;
  Buffers b_;
  FrameResult last_;
  FrameTimes last_times_{};
  bool last_same_ = true;
  StageTimes times_;
  std::vector<bool> bad_;
  bool many_ = false;
  uint32_t total_ = 0, good_ = 0, failed_ = 0;
  double open_ms_ = 0;
};

int inspect(const Options& o) {
  const std::vector<uint8_t> model = read_file(o.inspect, 1, kMaxModelBytes, "model image");
  std::printf("model %s: %zu bytes\nruntime: %s\n", o.inspect.c_str(), model.size(),
              runtime_text().c_str());
  const ModelReport report =
      check_model(model, sizes_of(o), !o.input_size_given, !o.output_size_given);
  if ((!o.input_size_given || !o.output_size_given) && report.have_attributes)
    std::printf(
        "sizes: %s from the model's own dims (--input-size and --output-size check others)\n",
        !o.input_size_given && !o.output_size_given ? "both"
        : !o.input_size_given                       ? "the input size"
                                                    : "the output size");
  print_report(report, stdout);
  std::fputs(network_lines(model).c_str(), stdout);
  std::string why = first_failure(report);
  if (why.empty()) {
    const ModelSizes& s = report.sizes;
    NailSession* session = nullptr;
    const int32_t result =
        nail_session_open(&session, model.data(), static_cast<uint32_t>(model.size()),
                          s.input_width, s.input_height, s.output_width, s.output_height);
    nail_session_close(&session);
    if (result == 0) {
      std::printf(
          "result: nail_session_open opens this model with --input-size %ux%u --output-size "
          "%ux%u\n",
          s.input_width, s.input_height, s.output_width, s.output_height);
      return 0;
    }
    why =
        "nail_session_open returned " + std::to_string(result) +
        (result == -1
             ? ": a size lies outside 1..1024"
             : ": the tensors meet the contract, but the runtime refused their memory or binding");
  }
  why += not_a_model_hint(model, o.inspect);
  std::printf("result: nail_session_open refuses this model: %s\n", why.c_str());
  return kExitFailure;
}

}  // namespace

int run(const Options& o) {
  if (!o.inspect.empty()) return inspect(o);
  catch_interrupts();
  // Everything that can be checked without the NPU is checked first.
  std::vector<uint8_t> model;
  FrameSet set;
  GroupTable table;
  std::unique_ptr<TruthRun> truth;
  std::unique_ptr<Runner> runner;
  const std::string* input = &o.model;  // what a failure here is about
  try {
    model = read_file(o.model, 1, kMaxModelBytes, "model image");
    input = &o.frame;
    set = find_frames(o);
    input = &o.groups;
    table = read_group_table(o.groups, set.width, set.height);
    if (!o.truth.empty()) {
      input = &o.truth;
      truth = std::make_unique<TruthRun>(o, set, table);
    }
    input = &o.out;
    runner = std::make_unique<Runner>(o, set, table, std::move(model), truth.get());
  } catch (const Failure& failure) {
    if (o.json && failure.exit_code != kExitUsage) {
      print_failed_record(*input, failure.message);
      JsonSummary summary;
      summary.skipped = static_cast<uint32_t>(set.skipped.size());
      summary.error = failure.message;
      print_json_summary(StageTimes(), o.stages, summary);
    }
    throw;
  }
  return runner->run();
}

}  // namespace nailscope
