/*
 * Runs a model over one frame or a folder of them, or inspects a model, and reports the results as
 * text or JSON lines. run() checks the inputs and hands them to a Runner, whose workers have a
 * session and buffers of their own. A worker puts all it finds about a frame, failures included,
 * into a FrameOutcome. take() receives the outcomes in input order and alone adds them to the
 * totals, prints them and stages their files, so workers share no changing run state. Staged files
 * are committed after the last frame.
 */
#include "run.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <map>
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
#include "ordered_jobs.h"
#include "output_guard.h"
#include "output_set.h"
#include "overlay.h"
#include "picture_file.h"
#include "progress.h"
#include "segrun.h"
#include "stage_times.h"
#include "staged_frame.h"
#include "truth_run.h"
#include "version.h"

namespace nailscope {
namespace {

constexpr uint64_t kMaxModelBytes = NAIL_MODEL_MAX_BYTES;  // what nail_session_open accepts

// Closes the session however the run ends.
class Session {
 public:
  // This also runs for a session that was not opened or that run_frames() has already closed, so
  // nail_session_close has to accept both.
  ~Session() { nail_session_close(&handle_); }
  NailSession** address() { return &handle_; }
  NailSession* get() const { return handle_; }

 private:
  NailSession* handle_ = nullptr;
};

// Two digits a byte in index order, with the separator between bytes but not before the first:
// 0x0a, 0xff gives "0aff" with "" and "0a ff" with " ".
std::string selection_hex(const uint8_t* selection, const char* separator) {
  std::string text;
  char byte[4];
  for (uint32_t i = 0; i < kSelectionBytes; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", selection[i]);
    text += (i == 0 ? "" : separator) + std::string(byte);
  }
  return text;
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
  // The two false flags keep the sizes from the options; inspect() passes true for a size the user
  // left out, which is then taken from the model's own dims.
  std::string why = first_failure(check_model(model, sizes_of(o), false, false));
  if (why.empty())
    why = "the tensors meet the contract, but the runtime refused their memory or binding";
  why += not_a_model_hint(model, o.model);
  fail_file(o.model, "nail_session_open returned " + std::to_string(result) + ": " + why +
                         " (nailscope --inspect " + o.model + " shows the model's tensors)");
}

// The buffers of one worker, allocated once for all its frames.
struct Buffers {
  // A good frame's nv12, mask, confidence and point_state are swapped into its FrameResult, so
  // work_frame() has to size them again for the next frame. display_rgb and picture stay with the
  // worker as drawing space.
  std::vector<uint8_t> nv12, decoded_rgb;
  std::vector<uint8_t> mask, confidence;
  std::vector<uint8_t> point_state;
  uint8_t selection[kSelectionBytes] = {};
  std::vector<uint8_t> display_rgb, picture;
};

// What the pictures are drawn from: the frame whose results they show.
struct FrameResult {
  // Points into the FrameSet's files, so the set must outlive the result and its file list must
  // not change meanwhile. It is null until a frame has succeeded.
  const FrameFile* frame = nullptr;
  std::vector<uint8_t> nv12, mask, confidence, point_state;
  uint8_t selection[kSelectionBytes] = {};
  bool scored = false;  // with --truth: unsafe holds the groups to mark
  uint8_t unsafe[kSelectionBytes] = {};
};

// A picture encoded on a worker, written by the run in order.
struct EncodedPicture {
  std::string name;
  std::vector<uint8_t> bytes;
  std::string error;  // why it could not be encoded
};

// The pictures of a frame: mask (nail pixels white), confidence (colour
// map) and overlay. `failed` is set (with the file and message) when the
// overlay's conversion fails; the pictures before it are kept, as a run
// writes them in this order.
struct FramePictures {
  std::vector<EncodedPicture> pictures;
  std::string failed_file, failed_message;
};

// An encoding error is stored with the picture instead of thrown, so that write_pictures() reports
// it when the frame's turn comes.
void encode(FramePictures* out, const std::string& name, const uint8_t* pixels, uint32_t width,
            uint32_t height, uint32_t channels, int level) {
  EncodedPicture picture;
  picture.name = name;
  encode_picture(pixels, width, height, channels, level, &picture.bytes, &picture.error);
  out->pictures.push_back(std::move(picture));
}

void draw_frame_pictures(const std::string& prefix, const FrameResult& r, const FrameSet& set,
                         const GroupTable& table, const Options& o, Buffers* b,
                         FramePictures* out) {
  const uint32_t w = set.width, h = set.height;
  // Widened before multiplying, so the product is not cut to 32 bits.
  const size_t pixels = size_t{w} * h;
  const int level = static_cast<int>(o.png_level);
  b->picture.resize(pixels);
  // The mask holds 0 and 1, which would look equally black in an 8-bit grey picture; 1 becomes
  // 255.
  for (size_t i = 0; i < pixels; ++i) b->picture[i] = r.mask[i] == 1 ? 255 : 0;
  encode(out, prefix + picture_name("mask", 1), b->picture.data(), w, h, 1, level);
  // The one-channel mask in b->picture is already encoded, so the buffer can be reused. It must
  // come back with three bytes a pixel, as the next line encodes it as RGB.
  colour_confidence(r.confidence.data(), pixels, &b->picture);
  encode(out, prefix + picture_name("confidence", 3), b->picture.data(), w, h, 3, level);

  // The frame as the library sees it: its own NV12 to RGB at camera size.
  b->display_rgb.resize(pixels * 3);
  if (nail_nv12_rgb(r.nv12.data(), r.frame->nv12_size, w, h, r.frame->row_stride,
                    b->display_rgb.data(), static_cast<uint32_t>(pixels * 3), w, h) != 0) {
    out->failed_file = r.frame->path;
    out->failed_message = "nail_nv12_rgb could not convert the frame for the overlay";
    return;
  }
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
  // The picture is taller than the frame by the legend, whose height depends on whether the frame
  // was scored. The same r.scored decides above whether draw_overlay() gets the unsafe groups, so
  // the two must stay in step.
  encode(out, prefix + picture_name("overlay", 3), b->picture.data(), w,
         h + legend_height(w, r.scored), 3, level);
}

// Pictures finished before a failed overlay conversion are staged and written first; then that
// failure is raised. An error stored by encode() skips the write and is raised under the staged
// path.
void write_pictures(OutputSet* outputs, const FramePictures& pictures) {
  for (const EncodedPicture& picture : pictures.pictures) {
    const std::string path = outputs->stage(picture.name);
    std::string error = picture.error;
    if (error.empty()) write_bytes_file(path, picture.bytes, &error);
    if (!error.empty()) fail_file(path, "cannot write the picture: " + error);
  }
  if (!pictures.failed_file.empty()) fail_file(pictures.failed_file, pictures.failed_message);
}

// One frame through the session; false when libsegrun failed it.
bool run_session_frame(NailSession* session, const FrameFile& frame, const FrameSet& set,
                       Buffers* b, FrameTimes* times, std::string* error) {
  const uint32_t pixels = set.width * set.height;
  Stopwatch frame_clock;
  const int32_t result =
      nail_session_frame(session, b->nv12.data(), frame.nv12_size, set.width, set.height,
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
  // nail_mask_valid answers 1 for a good mask, while the other library calls here return 0 on
  // success. The test comes before the selection, so nail_select_109 gets a mask of zeros and
  // ones.
  if (valid != 1) fail_file(frame.path, "the frame's mask holds values other than 0 and 1");

  Stopwatch select_clock;
  // b->point_state must already hold one byte for each entry of table.point_pixels; work_frame()
  // sizes it so.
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
  // State 1 counts as fitting, 2 as not fitting and any other value as not judged: states 1, 2, 0,
  // 1 give 2, 1 and 1.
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
  // The stages measured in a plain run must come first in the Stage enumeration, below
  // kFrameStageCount, and those that need --stages after them. The two summary printers cut the
  // list in the same way.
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

// The inner objects are rendered first and put in as raw JSON, so the whole summary is one line.
// The truth, sweep and error keys are left out when their text is empty. The flush hands the line
// on at once even when stdout is a pipe.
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

// --save-output: the frame's int8 output tensor as a NumPy file (format
// 1.0, dtype int8, C order, the shape of the runtime's output attributes in
// their layout) and one line of its quantisation beside it.
struct SavedOutput {
  std::vector<uint8_t> npy;
  std::string quantisation;
};

void save_output_tensor(const StagedFrame& staged, SavedOutput* out) {
  const rknn_tensor_attr& attr = staged.output_attr();
  std::string shape, dims;
  for (uint32_t d = 0; d < attr.n_dims && d < 16; ++d) {
    // The shape is written as a Python tuple, where a single dimension needs a trailing comma: one
    // dimension of 8 gives "8,", while 1, 2 and 3 give "1, 2, 3". dims holds the same sizes as
    // "1x2x3" for the text file.
    shape += std::to_string(attr.dims[d]) + (attr.n_dims == 1      ? ","
                                             : d + 1 < attr.n_dims ? ", "
                                                                   : "");
    dims += (d == 0 ? "" : "x") + std::to_string(attr.dims[d]);
  }
  std::string header = "{'descr': '|i1', 'fortran_order': False, 'shape': (" + shape + "), }";
  // Magic, version 1.0, header length; the header padded with spaces to a
  // multiple of 64 bytes and ended by a newline.
  const size_t unpadded = 10 + header.size() + 1;
  // The outer remainder avoids 64 needless spaces when the length already fits. For the shape 1,
  // 2, 160, 160 the header has 69 characters, so unpadded is 10 + 69 + 1 = 80 and 48 spaces bring
  // the total to 128.
  header.append((64 - unpadded % 64) % 64, ' ');
  header += '\n';
  // The last two bytes hold the header's length, low byte first, counting its padding and newline
  // but not these ten bytes. A header of 118 characters gives 0x76, 0x00. The array must therefore
  // be built after the padding.
  const uint8_t prefix[10] = {0x93,
                              'N',
                              'U',
                              'M',
                              'P',
                              'Y',
                              1,
                              0,
                              static_cast<uint8_t>(header.size() & 0xFF),
                              static_cast<uint8_t>(header.size() >> 8)};
  out->npy.assign(prefix, prefix + 10);
  out->npy.insert(out->npy.end(), header.begin(), header.end());
  const int8_t* data = staged.output();
  const size_t cells = staged.output_cells();
  out->npy.insert(out->npy.end(), reinterpret_cast<const uint8_t*>(data),
                  reinterpret_cast<const uint8_t*>(data) + cells);
  char line[160];
  // Nine significant digits are enough to read a 32-bit float back to the same value.
  std::snprintf(line, sizeof line, "scale %.9g zero_point %d layout %s shape %s\n",
                static_cast<double>(attr.scale), attr.zp,
                attr.fmt == RKNN_TENSOR_NHWC ? "NHWC" : "other", dims.c_str());
  out->quantisation = line;
}

// The result of one (pass, frame) task, made on a worker.
struct FrameOutcome {
  // The frame failed (reported; the run goes on in a folder run).
  std::string frame_error;
  // The run must end here, after the frame's own report: a refusal of the
  // table, a failed reopening of the session, a failed stage timing.
  bool fatal = false;
  // Carries the exception from the worker to take(), which throws it again on the run's own thread
  // with its exit code intact.
  Failure fatal_failure;
  bool fatal_is_model = false;  // the reopening failed: the model's --json record
  FrameTimes times{};
  // False when the staged run's mask or confidence differs from the session's. It stays true when
  // no staged run was made, and a difference is reported without failing the frame.
  bool same = true;
  FrameResult result;  // buffers kept for the last good frame's pictures
  std::string selection_hex, frame_text_line, stages_line;
  std::vector<uint32_t> groups;
  uint32_t fits = 0, does_not_fit = 0, not_judged = 0;
  bool scored = false;
  FrameTruth truth;
  FramePictures pictures;  // --out-each, first pass
  // The run's own pictures, drawn ahead on the worker of the very last
  // frame, which is the last good one unless it fails.
  bool final_drawn = false;
  FramePictures final_pictures;
  bool saved = false;
  SavedOutput saved_output;
};

// The state of one worker: its own session and buffers.
struct Worker {
  Session session;
  Buffers b;
  std::unique_ptr<StagedFrame> staged;
  std::unique_ptr<TruthJudge> truth;
  // Stays set for the rest of the run: later tasks of this worker return dead_failure as fatal at
  // once instead of using a session that is not open.
  bool dead = false;  // its session could not be reopened
  Failure dead_failure;
};

class Runner {
 public:
  Runner(const Options& o, const FrameSet& set, const GroupTable& table, std::vector<uint8_t> model,
         TruthRun* truth)
      : o_(o), set_(set), table_(table), model_(std::move(model)), outputs_(o.out, o.overwrite),
        truth_(truth) {
    if (!o.save_output.empty()) {
      // Checked before any session opens, so a name clash ends the run before a frame has been
      // computed.
      check_tensor_names();
      saved_ = std::make_unique<OutputSet>(o.save_output, o.overwrite);
    }
    bad_.assign(set.files.size(), false);
  }

  // With --json, a run that ends on a failure still ends stdout with the
  // summary line.
  int run() {
    try {
      return run_frames();
    } catch (const Failure& failure) {
      // progress_ is still null when the failure came from opening a session or a staged frame, as
      // it is made after them.
      if (progress_) progress_->clear();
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
    // Tasks run through all files of one pass before the next: the pass is task / files and the
    // file is task % files. With 3 files and 2 passes, task 4 is file 1 of pass 1, both counted
    // from 0.
    const size_t tasks = set_.files.size() * o_.repeat;
    // More workers than tasks would only open sessions that stay idle.
    const uint32_t jobs = static_cast<uint32_t>(std::min<size_t>(o_.jobs, tasks));
    workers_.resize(jobs);
    for (uint32_t w = 0; w < jobs; ++w) workers_[w] = std::make_unique<Worker>();
    // Every worker's session opens before the first frame; the first one's
    // time is the run's open time, as with one worker.
    for (uint32_t w = 0; w < jobs; ++w) {
      Stopwatch open_clock;
      open(&workers_[w]->session);
      if (w == 0) open_ms_ = open_clock.milliseconds();
    }
    // --save-output needs the staged run as well, because the raw output tensor is read from the
    // StagedFrame and not from the session.
    const bool staged = o_.stages || saved_;
    for (uint32_t w = 0; w < jobs && staged; ++w) {
      workers_[w]->staged = std::make_unique<StagedFrame>();
      const std::string error =
          workers_[w]->staged->open(model_, o_.input_width, o_.input_height, o_.output_width,
                                    o_.output_height, set_.width, set_.height);
      if (!error.empty()) fail_file(o_.model, error);
    }
    // A worker scores with its own judge; the scores reach the shared TruthRun through take(), in
    // input order.
    for (uint32_t w = 0; w < jobs && truth_; ++w)
      workers_[w]->truth = std::make_unique<TruthJudge>(*truth_);
    if (o_.stages && !o_.json) {
      std::printf("%s\n", kStagesNote);
      if (runtime_is_standin())
        std::printf(
            "the runtime is the project's stand-in: its run is a CPU computation, not an "
            "NPU's\n");
    }
    // Chooses the report: one line a frame with a table of medians at the end, or one detailed
    // text for a single frame run once.
    many_ = set_.files.size() > 1 || o_.repeat > 1;
    total_ = static_cast<uint32_t>(tasks);
    progress_ = std::make_unique<Progress>(set_.from_folder && !o_.json && !o_.quiet, total_);
    // Sends the notes above out before the progress line starts on stderr. The block that follows
    // ends the pool before the sessions its workers use are closed.
    std::fflush(stdout);
    {
      // At most two frames per worker ahead of the one reported.
      OrderedJobs<FrameOutcome> pool(
          jobs, tasks, size_t{jobs} * 2,
          [this](uint32_t worker, size_t task, FrameOutcome* out) { work(worker, task, out); });
      size_t task = 0;
      for (FrameOutcome* out; (out = pool.next(stop_if_interrupted, 50)) != nullptr; ++task) {
        // Results arrive in task order, so counting them is enough to know the pass and the file.
        // `out` goes back to the pool at release(), so take() must move or copy whatever the run
        // keeps.
        take(static_cast<uint32_t>(task / set_.files.size()), task % set_.files.size(), out);
        pool.release();
        progress_->update(times_.frames() + failed_, total_);
      }
    }
    progress_->clear();
    Stopwatch close_clock;
    for (const std::unique_ptr<Worker>& w : workers_) nail_session_close(w->session.address());
    // The mean for one session: 4 workers closed in 20 ms give 5 ms.
    const double close_ms = close_clock.milliseconds() / static_cast<double>(workers_.size());
    stop_if_interrupted();
    // From here on last_ is used as a real result; without a good frame its frame pointer would be
    // null.
    if (good_ == 0) fail_file(o_.frame, "no frame could be run; see the messages above");
    if (!o_.out_each) {
      // No picture was drawn ahead when the very last task failed, so the last good frame is drawn
      // now. Borrowing the first worker's buffers is possible because the pool has ended.
      if (!last_drawn_)
        draw_frame_pictures("", last_, set_, table_, o_, &workers_[0]->b, &last_pictures_);
      write_pictures(&outputs_, last_pictures_);
    }
    if (truth_) truth_->stage_outputs(&outputs_, o_.json);
    stop_if_interrupted();
    // Nothing is committed before this point, so a failure or an interrupt seen earlier leaves the
    // run without committed pictures. The tensors of --save-output are a second set with a commit
    // of its own, after this one.
    const std::vector<std::string> written = outputs_.commit();
    if (saved_) saved_->commit();
    report_end(written, close_ms, "");
    // Failed frames do not hold back the output of the good ones: the files are committed and the
    // report printed, and then the exit code tells of the failures.
    if (failed_ != 0) {
      std::fprintf(stderr, "nailscope: %u of %u frames failed\n", failed_, total_);
      return kExitFailure;
    }
    return 0;
  }

  // --save-output names each tensor after its frame: two frames of one name
  // (a.png and a.nv12) would write one file.
  void check_tensor_names() const {
    std::map<std::string, const FrameFile*> names;
    for (const FrameFile& frame : set_.files) {
      // A frame already marked with a problem claims no name, so it cannot clash with a good one.
      if (!frame.problem.empty()) continue;
      // emplace() leaves an existing entry alone, so claimed.first is the earlier frame, which the
      // message names.
      const auto claimed = names.emplace(frame.output_name, &frame);
      if (!claimed.second)
        fail_file(frame.path, "shares the output name '" + frame.output_name + "' with " +
                                  claimed.first->second->path +
                                  " (--save-output names each frame's tensor after it)");
    }
  }

  // Used for the first opening, on the run's thread, where the model's record can be printed at
  // once. A worker that reopens a session calls open_session() directly and leaves the record to
  // take(), so that the lines stay in order.
  void open(Session* session) {
    try {
      open_session(session, model_, o_);
    } catch (const Failure& failure) {
      if (o_.json) print_failed_record(o_.model, failure.message);
      throw;
    }
  }

  // On a worker: everything of a frame that does not touch the run's
  // output, which take() does in order. Never throws.
  void work(uint32_t worker, size_t task, FrameOutcome* out) {
    // An exception leaving a worker's thread would end the process, so it becomes a fatal outcome
    // here. Failure is caught on its own to keep its message and exit code, and bad_alloc before
    // std::exception, its base class.
    try {
      work_frame(*workers_[worker], static_cast<uint32_t>(task / set_.files.size()),
                 task % set_.files.size(), out);
    } catch (const Failure& failure) {
      out->fatal = true;
      out->fatal_failure = failure;
    } catch (const std::bad_alloc&) {
      out->fatal = true;
      out->fatal_failure = Failure{"out of memory", kExitFailure};
    } catch (const std::exception& error) {
      out->fatal = true;
      out->fatal_failure = Failure{error.what(), kExitFailure};
    }
  }

  // Takes one frame from loading to its finished outcome on the worker's own session and buffers.
  // A return with frame_error set costs this frame, while an exception that leaves the function is
  // turned into a fatal outcome by work(). The results are moved into `out` at the end, after all
  // steps that read them from the buffers.
  void work_frame(Worker& w, uint32_t pass, size_t index, FrameOutcome* out) {
    if (w.dead) {
      out->fatal = true;
      out->fatal_failure = w.dead_failure;
      return;
    }
    if (stop_requested()) return;  // the run is ending; this result is never taken
    const FrameFile& frame = set_.files[index];
    Buffers& b = w.b;
    const size_t pixels = size_t{set_.width} * set_.height;
    b.mask.resize(pixels);
    b.confidence.resize(pixels);
    b.point_state.resize(table_.point_pixels.size());
    FrameTimes& times = out->times;
    Stopwatch load_clock;
    try {
      load_frame(frame, set_, &b.nv12, &b.decoded_rgb);
    } catch (const Failure& failure) {
      // The session has not seen this frame yet, so it needs no reopening.
      out->frame_error = failure.message;
      return;
    }
    times[static_cast<uint32_t>(Stage::kLoad)] = load_clock.milliseconds();
    std::string error;
    if (!run_session_frame(w.session.get(), frame, set_, &b, &times, &error)) {
      // Looks for the cause while the frame's bytes are still in b.nv12; when none is found, the
      // library's return code stands alone in the message.
      const std::string cause = failed_frame_cause(
          model_, o_.input_width, o_.input_height, o_.output_width, o_.output_height, set_.width,
          set_.height, b.nv12.data(), frame.nv12_size, frame.row_stride);
      out->frame_error = cause.empty() ? error : error + ": " + cause;
      // A failed frame fails the session for good: a new one for the rest.
      nail_session_close(w.session.address());
      try {
        open_session(&w.session, model_, o_);
      } catch (const Failure& failure) {
        w.dead = true;
        w.dead_failure = failure;
        // frame_error is set too, so take() reports the frame first, then the model, and then ends
        // the run.
        out->fatal = true;
        out->fatal_failure = failure;
        out->fatal_is_model = true;
      }
      return;
    }
    check_and_select(frame, set_, table_, o_, &b, &times);
    if (w.staged) {
      StageMs ms;
      // The staged run gets the session's mask and confidence to compare its own result with;
      // out->same tells whether they agree. A refusal to run is fatal, a disagreement is not.
      if (!w.staged->run(b.nv12.data(), frame.nv12_size, frame.row_stride, b.mask.data(),
                         b.confidence.data(), &ms, &out->same, &error))
        fail_file(frame.path, "the stage timing failed: " + error);
      // The staged run also happens for --save-output alone, and then its times are not part of
      // the report.
      if (o_.stages) {
        times[static_cast<uint32_t>(Stage::kConvert)] = ms.convert;
        times[static_cast<uint32_t>(Stage::kCopy)] = ms.copy;
        times[static_cast<uint32_t>(Stage::kNpu)] = ms.npu;
        times[static_cast<uint32_t>(Stage::kDequant)] = ms.dequant;
        times[static_cast<uint32_t>(Stage::kMap)] = ms.map;
      }
      // First pass only: a later pass would stage the same file names again.
      if (saved_ && pass == 0) {
        save_output_tensor(*w.staged, &out->saved_output);
        out->saved = true;
      }
    }
    if (w.truth) {
      try {
        w.truth->score(index, b.mask.data(), b.confidence.data(), b.selection, &out->truth);
      } catch (const Failure& failure) {
        // A failure to score counts against this frame alone, like one that would not load.
        out->frame_error = failure.message;
        return;
      }
      // Outside the try block on purpose of its effect: a Failure thrown here reaches work() and
      // ends the run instead of costing one frame.
      w.truth->check_sweep(out->truth, b.selection);
      out->scored = true;
    }
    out->groups = group_numbers(b.selection);
    out->selection_hex = selection_hex(b.selection, "");
    const Verdicts v = count_verdicts(b.point_state);
    out->fits = v.fits;
    out->does_not_fit = v.does_not_fit;
    out->not_judged = v.not_judged;
    FrameResult& r = out->result;
    r.frame = &frame;
    std::copy(b.selection, b.selection + kSelectionBytes, r.selection);
    r.scored = out->scored;
    if (out->scored)
      std::copy(out->truth.score.groups.unsafe, out->truth.score.groups.unsafe + kSelectionBytes,
                r.unsafe);
    // The buffers themselves go with the result; the next frame makes new ones.
    r.nv12.swap(b.nv12);
    r.mask.swap(b.mask);
    r.confidence.swap(b.confidence);
    r.point_state.swap(b.point_state);
    // Drawn after the swaps, so the images are read from `r`; `b` lends just its display_rgb and
    // picture.
    if (pass == 0 && o_.out_each)
      draw_frame_pictures(frame.output_name + "/", r, set_, table_, o_, &b, &out->pictures);
    // True for one task in the run: with 3 files and 2 passes it is pass 1, index 2. The test is
    // made before anyone knows whether earlier frames succeeded, which does not matter, as this is
    // the last frame and it is good.
    if (!o_.out_each && pass + 1 == o_.repeat && index + 1 == set_.files.size()) {
      draw_frame_pictures("", r, set_, table_, o_, &b, &out->final_pictures);
      out->final_drawn = true;
    }
  }

  // Turns the exception into an answer, so that an interrupt seen on a worker is not recorded as
  // the frame's failure.
  static bool stop_requested() {
    try {
      stop_if_interrupted();
    } catch (const Failure&) {
      return true;
    }
    return false;
  }

  // Marks the file so that take() skips its later passes, and clears the progress line before
  // anything is printed. A frame given by itself ends the run through fail(); in a folder run the
  // message goes to stderr and the run goes on. The JSON record is printed before either.
  void frame_failed(size_t index, const std::string& message) {
    bad_[index] = true;
    ++failed_;
    progress_->clear();
    if (o_.json) print_failed_record(set_.files[index].path, message);
    if (!set_.from_folder) fail(message);
    std::fprintf(stderr, "nailscope: %s\n", shown_text(message).c_str());
  }

  // In input order: what run_frame did after the frame's work.
  void take(uint32_t pass, size_t index, FrameOutcome* out) {
    stop_if_interrupted();
    if (bad_[index]) {
      // The total shrinks so that progress can still reach it. With 4 files, 3 passes and one file
      // that fails in the first, 12 drops to 10: 9 good results and 1 failure.
      if (pass > 0) --total_;  // reported once, in the first pass
      return;
    }
    if (!out->frame_error.empty()) {
      frame_failed(index, out->frame_error);
      if (out->fatal && out->fatal_is_model && o_.json)
        print_failed_record(o_.model, out->fatal_failure.message);
    }
    // Must stand between the report above and the return below: a frame whose session could not be
    // reopened has both errors, and returning first would lose the fatal one.
    if (out->fatal) throw out->fatal_failure;
    if (!out->frame_error.empty()) return;
    if (out->scored) truth_->add(out->truth);
    times_.add(out->times);
    last_times_ = out->times;
    last_same_ = out->same;
    ++good_;
    // last_ owns the result from here on, replacing the one before, so the final picture and
    // report show the last good frame in input order and not the last one to finish.
    last_ = std::move(out->result);
    if (out->final_drawn) {
      last_pictures_ = std::move(out->final_pictures);
      last_drawn_ = true;
    }
    if (out->scored) last_truth_ = out->truth;
    // Later passes give pictures of the same names, so they are written once.
    if (pass == 0 && o_.out_each) write_pictures(&outputs_, out->pictures);
    if (out->saved) {
      const std::string stem = set_.files[index].output_name;
      std::string error;
      const std::string npy = saved_->stage(stem + ".npy");
      if (!write_bytes_file(npy, out->saved_output.npy, &error))
        fail_file(npy, "cannot write the output tensor: " + error);
      const std::string text = saved_->stage(stem + ".txt");
      const std::vector<uint8_t> line(out->saved_output.quantisation.begin(),
                                      out->saved_output.quantisation.end());
      if (!write_bytes_file(text, line, &error))
        fail_file(text, "cannot write the quantisation: " + error);
    }
    report_frame(*last_.frame, *out);
  }

  // Prints nothing for a single frame run once without --json; report_end() gives its details
  // instead. take() calls this after times_.add(), so the frame number printed already counts the
  // current frame, and it runs on across passes.
  void report_frame(const FrameFile& frame, const FrameOutcome& out) {
    const FrameTimes& times = out.times;
    if (o_.json) {
      JsonObject points;
      points.integer("fits", out.fits);
      points.integer("does_not_fit", out.does_not_fit);
      points.integer("not_judged", out.not_judged);
      JsonObject line;
      line.string("file", frame.path);
      line.string("result", "ok");
      line.string("selection", out.selection_hex);
      line.integer("selected_count", static_cast<uint32_t>(out.groups.size()));
      line.integers("selected", out.groups);
      line.raw("points", points.text());
      line.raw("times_ms", json_times(times, o_.stages));
      if (o_.stages) line.boolean("stages_match_frame", out.same);
      if (truth_) line.raw("truth", truth_->frame_json(out.truth));
      std::printf("%s\n", line.text().c_str());
    } else if (many_) {
      progress_->clear();
      std::printf("frame %u/%u %s: selection %s, %zu groups; %s\n", times_.frames() + failed_,
                  total_, frame.path.c_str(), out.selection_hex.c_str(), out.groups.size(),
                  format_frame_times(times, kFrameStageCount).c_str());
      if (o_.stages)
        std::printf("  stages: %s%s\n", stage_text(times).c_str(),
                    out.same ? "" : "; the staged result DIFFERS from nail_session_frame's");
      if (truth_) std::printf("%s", truth_->frame_text(out.truth, false).c_str());
    }
    std::fflush(stdout);
  }

  // Closes both good and failed runs. After a failure run() calls it with --json, an empty list of
  // files and the message, so the JSON branch must cope with a run that stopped before its first
  // frame.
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
      // many_ is false, so there is one file and one pass, and last_ holds its result; a failed
      // frame would have ended the run before this.
      const FrameFile& frame = set_.files[0];
      const std::vector<uint32_t> groups = group_numbers(last_.selection);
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
      if (truth_) std::printf("%s", truth_->frame_text(last_truth_, true).c_str());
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
  std::unique_ptr<OutputSet> saved_;  // --save-output
  TruthRun* truth_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::unique_ptr<Progress> progress_;
  FrameResult last_;
  FramePictures last_pictures_;  // drawn on a worker when last_ is the last frame
  bool last_drawn_ = false;
  FrameTruth last_truth_;
  FrameTimes last_times_{};
  bool last_same_ = true;
  StageTimes times_;
  // One flag for each file, shared by its passes and set at its first failure.
  std::vector<bool> bad_;
  bool many_ = false;
  // total_ counts tasks, not files, and shrinks when a failed file's later passes are skipped;
  // good_ and failed_ count results taken.
  uint32_t total_ = 0, good_ = 0, failed_ = 0;
  double open_ms_ = 0;
};

int inspect(const Options& o) {
  const std::vector<uint8_t> model = read_file(o.inspect, 1, kMaxModelBytes, "model image");
  std::printf("model %s: %zu bytes\nruntime: %s\n", o.inspect.c_str(), model.size(),
              runtime_text().c_str());
  // A size the user did not give is read from the model instead of being checked against a
  // default, so that a model of another size can still be described.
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
    // A report without a failure is not taken as proof: the session is really opened with the
    // sizes of the report, since the runtime can still refuse. It is closed at once, whatever the
    // result, as no frame is run.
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
             ? ": a size lies outside 1.." + std::to_string(NAIL_MODEL_MAX_SIDE)
             : ": the tensors meet the contract, but the runtime refused their memory or binding");
  }
  why += not_a_model_hint(model, o.inspect);
  std::printf("result: nail_session_open refuses this model: %s\n", why.c_str());
  return kExitFailure;
}

}  // namespace

int run(const Options& o) {
  if (!o.inspect.empty()) return inspect(o);
#ifdef M_MMAP_THRESHOLD
  // A frame's buffers (megabytes each) pass from worker to worker and back
  // to the run: kept in the allocator's heaps rather than mapped and
  // unmapped per frame, which would fault their pages in again and make
  // every unmapping stop all workers' CPUs (TLB shootdowns).
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // Shifting by 20 counts in MiB: blocks below 32 MiB come from the heaps, and free memory at a
  // heap's top is kept until it passes 256 MiB. Both are set before the first frame buffers are
  // allocated.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
  catch_interrupts();
  // Everything that can be checked without the NPU is checked first.
  std::vector<uint8_t> model;
  FrameSet set;
  GroupTable table;
  std::unique_ptr<TruthRun> truth;
  // Declared after the options' set, table and truth, which the Runner keeps by reference or
  // pointer, so that it is destroyed before them.
  std::unique_ptr<Runner> runner;
  const std::string* input = &o.model;  // what a failure here is about
  try {
    model = read_file(o.model, 1, kMaxModelBytes, "model image");
    // `input` is moved on before the step it belongs to, so the JSON record of a failure names the
    // right file. The order of the steps matters too: the table needs the frames' size, the
    // scoring needs both, and the output plan needs the scoring's mask paths.
    input = &o.frame;
    set = find_frames(o);
    input = &o.groups;
    table = read_group_table(o.groups, set.width, set.height);
    if (!o.truth.empty()) {
      input = &o.truth;
      truth = std::make_unique<TruthRun>(o, set, table);
    }
    input = &o.out;
    check_output_plan(o, set, truth ? truth->mask_paths() : std::vector<std::string>());
    // The model's bytes are moved, not copied, so `model` must not be used after this.
    runner = std::make_unique<Runner>(o, set, table, std::move(model), truth.get());
  } catch (const Failure& failure) {
    // A usage error gets no JSON and is just passed on. For other failures the set may still be
    // empty, in which case the summary shows 0 skipped entries.
    if (o.json && failure.exit_code != kExitUsage) {
      print_failed_record(*input, failure.message);
      JsonSummary summary;
      summary.skipped = static_cast<uint32_t>(set.skipped.size());
      summary.error = failure.message;
      print_json_summary(StageTimes(), o.stages, summary);
    }
    throw;
  }
  // Kept outside the try block: Runner::run() prints its own summary line when it fails, and the
  // handler above would add a second one.
  return runner->run();
}

}  // namespace nailscope
