#include "run.h"

#include <cstdio>
#include <string>
#include <vector>

#include "failure.h"
#include "file_bytes.h"
#include "fitpick.h"
#include "frame_files.h"
#include "group_table.h"
#include "output_set.h"
#include "overlay.h"
#include "png_file.h"
#include "segrun.h"
#include "stage_times.h"

namespace nailscope {
namespace {

constexpr uint64_t kMaxModelBytes = 16u << 20;  // what nail_session_open accepts
constexpr uint32_t kSelectionBytes = 14;

// Closes the session however the run ends; close() may come earlier.
class Session {
 public:
  ~Session() { nail_session_close(&handle_); }
  NailSession** address() { return &handle_; }
  NailSession* get() const { return handle_; }

 private:
  NailSession* handle_ = nullptr;
};

std::string size_text(uint32_t width, uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::string selection_hex(const uint8_t* selection, const char* separator) {
  std::string text;
  char byte[4];
  for (uint32_t i = 0; i < kSelectionBytes; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", selection[i]);
    text += (i == 0 ? "" : separator) + std::string(byte);
  }
  return text;
}

std::string selected_groups(const uint8_t* selection, uint32_t* count) {
  std::string text;
  *count = 0;
  for (uint32_t g = 0; g < kGroupCount; ++g) {
    if (!group_selected(selection, g)) continue;
    text += (text.empty() ? "" : " ") + std::to_string(g);
    ++*count;
  }
  return text.empty() ? "none" : text;
}

void open_session(Session* session, std::vector<uint8_t>* model, const Options& o) {
  const int32_t result = nail_session_open(
      session->address(), model->data(), static_cast<uint32_t>(model->size()), o.input_width,
      o.input_height, o.output_width, o.output_height);
  if (result != 0)
    fail_file(o.model, "the NPU runtime refused the model, or its tensors are not an input of " +
                           size_text(o.input_width, o.input_height) + "x3 and an output of " +
                           size_text(o.output_width, o.output_height) +
                           " (nail_session_open returned " + std::to_string(result) +
                           "; --input-size and --output-size give the model's sizes)");
  // The session keeps its own copy of the model image.
  std::vector<uint8_t>().swap(*model);
}

// The buffers of a run, allocated once for every frame.
struct Buffers {
  std::vector<uint8_t> nv12, decoded_rgb;
  std::vector<uint8_t> mask, confidence;
  std::vector<uint8_t> point_state;
  uint8_t selection[kSelectionBytes] = {};
  std::vector<uint8_t> display_rgb, picture;
};

void write_picture(OutputSet* outputs, const std::string& name, const uint8_t* pixels,
                   uint32_t width, uint32_t height, uint32_t channels) {
  const std::string path = outputs->stage(name);
  std::string error;
  if (!write_png(path, pixels, width, height, channels, &error))
    fail_file(path, "cannot write PNG: " + error);
}

// mask.png (nail pixels white), confidence.png and overlay.png.
void write_frame_pictures(OutputSet* outputs, const std::string& prefix, const FrameFile& frame,
                          const FrameSet& set, const GroupTable& table, const Options& o,
                          Buffers* b) {
  const uint32_t w = set.width, h = set.height;
  const size_t pixels = size_t{w} * h;
  b->picture.resize(pixels);
  for (size_t i = 0; i < pixels; ++i) b->picture[i] = b->mask[i] == 1 ? 255 : 0;
  write_picture(outputs, prefix + "mask.png", b->picture.data(), w, h, 1);
  write_picture(outputs, prefix + "confidence.png", b->confidence.data(), w, h, 1);

  // The frame as the library sees it: its own NV12 to RGB at camera size.
  b->display_rgb.resize(pixels * 3);
  if (nail_nv12_rgb(b->nv12.data(), frame.nv12_size, w, h, frame.row_stride,
                    b->display_rgb.data(), static_cast<uint32_t>(pixels * 3), w, h) != 0)
    fail_file(frame.path, "nail_nv12_rgb could not convert the frame for the overlay");
  const OverlayInput overlay = {b->display_rgb.data(), b->mask.data(), w, h, &table,
                                b->point_state.data(), b->selection, o.margin};
  draw_overlay(overlay, &b->picture);
  write_picture(outputs, prefix + "overlay.png", b->picture.data(), w, h, 3);
}

// nail_session_frame, nail_mask_valid and nail_select_109 on one loaded
// frame, timed stage by stage.
void process_frame(const Session& session, const FrameFile& frame, const FrameSet& set,
                   const GroupTable& table, const Options& o, Buffers* b, FrameTimes* times) {
  const uint32_t pixels = set.width * set.height;
  Stopwatch frame_clock;
  const int32_t frame_result =
      nail_session_frame(session.get(), b->nv12.data(), frame.nv12_size, set.width, set.height,
                         frame.row_stride, b->mask.data(), b->confidence.data(), pixels);
  (*times)[static_cast<uint32_t>(Stage::kFrame)] = frame_clock.milliseconds();
  if (frame_result != 0)
    fail_file(frame.path, "the frame failed in libsegrun (nail_session_frame returned " +
                              std::to_string(frame_result) + ")");

  Stopwatch check_clock;
  const int32_t valid = nail_mask_valid(b->mask.data(), pixels);
  (*times)[static_cast<uint32_t>(Stage::kCheck)] = check_clock.milliseconds();
  if (valid != 1) fail_file(frame.path, "the frame's mask holds values other than 0 and 1");

  Stopwatch select_clock;
  const int32_t select_result = nail_select_109(
      b->mask.data(), b->confidence.data(), set.width, set.height, table.point_pixels.data(),
      static_cast<uint32_t>(table.point_pixels.size()), table.group_offsets.data(),
      table.group_members.data(), static_cast<uint32_t>(table.group_members.size()), o.margin,
      o.threshold, b->point_state.data(), b->selection);
  (*times)[static_cast<uint32_t>(Stage::kSelect)] = select_clock.milliseconds();
  if (select_result != 0)
    fail_file(o.groups, "nail_select_109 refused the table (returned " +
                            std::to_string(select_result) + ")");
}

void print_summary(const StageTimes& times, double open_ms, double close_ms) {
  std::printf("summary over %u frames   median ms   worst ms\n", times.frames());
  for (uint32_t s = 0; s < kStageCount; ++s) {
    const Stage stage = static_cast<Stage>(s);
    std::printf("  %-20s %10.3f %10.3f\n", stage_name(stage), times.median(stage), times.worst(stage));
  }
  std::printf("open %.3f ms, close %.3f ms\n", open_ms, close_ms);
}

}  // namespace

int run(const Options& o) {
  // Everything that can be checked without the NPU is checked first.
  std::vector<uint8_t> model = read_file(o.model, 1, kMaxModelBytes, "model image");
  const FrameSet set = find_frames(o);
  const GroupTable table = read_group_table(o.groups, set.width, set.height);
  OutputSet outputs(o.out);

  Buffers b;
  const size_t pixels = size_t{set.width} * set.height;
  b.mask.resize(pixels);
  b.confidence.resize(pixels);
  b.point_state.resize(table.point_pixels.size());

  Session session;
  Stopwatch open_clock;
  open_session(&session, &model, o);
  const double open_ms = open_clock.milliseconds();

  const bool many = set.files.size() > 1 || o.repeat > 1;
  const uint32_t total = static_cast<uint32_t>(set.files.size()) * o.repeat;
  StageTimes times;
  FrameTimes last{};
  for (uint32_t pass = 0; pass < o.repeat; ++pass) {
    for (const FrameFile& frame : set.files) {
      FrameTimes frame_times{};
      Stopwatch load_clock;
      load_frame(frame, set, &b.nv12, &b.decoded_rgb);
      frame_times[static_cast<uint32_t>(Stage::kLoad)] = load_clock.milliseconds();
      process_frame(session, frame, set, table, o, &b, &frame_times);
      times.add(frame_times);
      last = frame_times;
      if (pass == 0)
        write_frame_pictures(&outputs, set.from_folder ? frame.output_name + "/" : "", frame, set,
                             table, o, &b);
      if (many) {
        uint32_t count = 0;
        selected_groups(b.selection, &count);
        std::printf("frame %u/%u %s: selection %s, %u groups; %s\n", times.frames(), total,
                    frame.path.c_str(), selection_hex(b.selection, "").c_str(), count,
                    format_frame_times(frame_times).c_str());
      }
    }
  }

  Stopwatch close_clock;
  nail_session_close(session.address());
  const double close_ms = close_clock.milliseconds();
  const std::vector<std::string> written = outputs.commit();

  if (many) {
    print_summary(times, open_ms, close_ms);
  } else {
    uint32_t count = 0;
    const std::string groups = selected_groups(b.selection, &count);
    std::printf("frame %s: %s NV12, stride %u\n", set.files[0].path.c_str(),
                size_text(set.width, set.height).c_str(), set.files[0].row_stride);
    std::printf("groups %s: 109 groups, %zu points; margin %u, threshold %u\n", o.groups.c_str(),
                table.point_pixels.size(), o.margin, o.threshold);
    std::printf("selection: %s\n", selection_hex(b.selection, " ").c_str());
    std::printf("selected groups: %s\n", groups.c_str());
    std::printf("%u of 109 groups selected\n", count);
    std::printf("times: open %.3f ms, %s, close %.3f ms\n", open_ms,
                format_frame_times(last).c_str(), close_ms);
  }
  std::printf("wrote");
  for (const std::string& path : written) std::printf(" %s", path.c_str());
  std::printf("\n");
  return 0;
}

}  // namespace nailscope
