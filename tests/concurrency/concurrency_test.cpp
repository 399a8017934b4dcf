// Both libraries from 8 threads at once: every thread opens a session of its
// own (each with its own model sizes and run mode), runs frames through it,
// and calls every stateless export on inputs that all threads share and
// only read. Every result must equal the one a single thread got for the
// same call. Built with ThreadSanitizer (the tsan preset) this also shows
// that the libraries keep no shared state.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fitpick.h"
#include "model_image.h"
#include "reference_select.h"
#include "segrun.h"

namespace {

// Thread number t also indexes kShapes and the models, so the shape table needs one full row per
// thread; a missing row would be filled with zeros.
constexpr uint32_t kThreads = 8;
constexpr uint32_t kRounds = 12;
// The stride is 16 bytes wider than the picture, so rows are not contiguous and code that steps by
// width instead of stride reads the wrong bytes.
constexpr uint32_t kCameraWidth = 160, kCameraHeight = 120, kRowStride = 176;
constexpr uint32_t kFrames = 3;
constexpr uint32_t kGroups = NAIL_GROUP_COUNT;

// Model sizes per thread: input W x H (padded to w_stride), output w x h.
struct SessionShape {
  // The stride goes only into the model image; nail_session_open is given just the widths and
  // heights.
  uint32_t input_width, input_height, input_w_stride, output_width, output_height;
  bool colour;
};
// clang-format off
constexpr SessionShape kShapes[kThreads] = {
    {64, 48, 0, 32, 24, false},  {48, 48, 64, 24, 24, true},  {80, 60, 0, 40, 30, true},
    {32, 24, 40, 32, 24, false}, {96, 64, 0, 12, 8, false},   {40, 30, 48, 80, 60, true},
    {64, 64, 0, 64, 64, false},  {20, 16, 24, 10, 8, true}};

// The buffer holds 176 * 120 = 21120 luma bytes, then 60 chroma rows of 176, 31680 bytes in all.
// Row padding keeps the fill value 0x55. The seed shifts the pattern so that frames differ, and
// sums wrap modulo 256.
std::vector<uint8_t> make_nv12(uint32_t seed) {
  std::vector<uint8_t> nv12(size_t{kRowStride} * kCameraHeight * 3 / 2, 0x55);
  for (uint32_t y = 0; y < kCameraHeight; ++y)
    for (uint32_t x = 0; x < kCameraWidth; ++x)
      nv12[size_t{y} * kRowStride + x] = static_cast<uint8_t>(seed * 29 + x * 3 + y * 5 + (x * y) / 7);
  // Chroma starts after the padded luma rows, hence stride times height. U and V alternate within
  // a row, so a half-height plane still has kCameraWidth bytes per row.
  uint8_t* chroma = nv12.data() + size_t{kRowStride} * kCameraHeight;
  for (uint32_t k = 0; k < kCameraHeight / 2; ++k)
    for (uint32_t x = 0; x < kCameraWidth; ++x)
      chroma[size_t{k} * kRowStride + x] = static_cast<uint8_t>(seed * 7 + x * 2 + k * 3);
  return nv12;
}

std::vector<uint8_t> model_image(const SessionShape& s) {
  rknn_standin::ModelDescription desc = rknn_standin::valid_model(
      s.input_width, s.input_height, s.input_w_stride, s.output_width, s.output_height);
  // Four of the eight shapes use colour mode and the others keep the mode set by valid_model, so
  // both kinds of model run side by side.
  if (s.colour) {
    desc.run.mode = rknn_standin::RunMode::kColour;
    desc.run.colour[0] = 180;
    desc.run.colour[1] = 120;
    desc.run.colour[2] = 90;
    desc.run.colour_radius = 120.0f;
  }
  desc.run.scribble_input = true;
  return rknn_standin::build_model_image(desc);
}

// Everything that all threads read and never write.
struct SharedInputs {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::vector<uint8_t>> models;
  std::vector<int8_t> quantised;             // 40 x 30 model output
  std::vector<uint8_t> mask, confidence;     // camera size, from a session's frame
  // Group g owns group_members from group_offsets[g] up to, but not including, group_offsets[g +
  // 1]. Members are indices into point_pixels, not pixel numbers.
  std::vector<uint32_t> point_pixels, group_offsets, group_members;
};
// clang-format on

// Everything one thread produces in one round.
struct RoundResult {
  std::vector<uint8_t> camera_mask[kFrames], camera_confidence[kFrames];
  int32_t frame_result[kFrames] = {};
  std::vector<uint8_t> rgb, model_mask, model_confidence, mapped_mask, mapped_confidence;
  int32_t transform_results[3] = {};
  // Starts at -1, which is neither of the answers 0 and 1 that nail_mask_valid gives.
  int32_t mask_valid = -1;
  std::vector<uint8_t> point_state, selection;
  int32_t select_result = -1;
  int32_t version = 0;

  // Vectors compare by size and content. A field added to RoundResult must be added here too, or a
  // difference in it goes unnoticed.
  bool operator==(const RoundResult& o) const {
    for (uint32_t f = 0; f < kFrames; ++f)
      if (camera_mask[f] != o.camera_mask[f] || camera_confidence[f] != o.camera_confidence[f] ||
          frame_result[f] != o.frame_result[f])
        return false;
    return rgb == o.rgb && model_mask == o.model_mask && model_confidence == o.model_confidence &&
           mapped_mask == o.mapped_mask && mapped_confidence == o.mapped_confidence &&
           std::memcmp(transform_results, o.transform_results, sizeof transform_results) == 0 &&
           mask_valid == o.mask_valid && point_state == o.point_state && selection == o.selection &&
           select_result == o.select_result && version == o.version;
  }
};

// One round of thread `t`'s work on its open session.
RoundResult run_round(const SharedInputs& in, NailSession* session, uint32_t t) {
  RoundResult r;
  const uint32_t pixels = kCameraWidth * kCameraHeight;
  for (uint32_t f = 0; f < kFrames; ++f) {
    // Rotates the frames by thread: thread 1 runs frames 1, 2, 0. Entry f of the result therefore
    // belongs to input frame (f + t) % 3, not to frame f.
    const std::vector<uint8_t>& nv12 = in.frames[(f + t) % kFrames];
    // Fresh buffers with a fixed fill keep leftovers of an earlier round out of the comparison;
    // 0xEE is also no legal mask byte.
    r.camera_mask[f].assign(pixels, 0xEE);
    r.camera_confidence[f].assign(pixels, 0xEE);
    r.frame_result[f] = nail_session_frame(
        session, nv12.data(), static_cast<uint32_t>(nv12.size()), kCameraWidth, kCameraHeight,
        kRowStride, r.camera_mask[f].data(), r.camera_confidence[f].data(), pixels);
  }

  const std::vector<uint8_t>& nv12 = in.frames[t % kFrames];
  // The output width depends on the thread, from 50 to 57, so simultaneous calls work on different
  // sizes.
  const uint32_t rgb_width = 50 + t, rgb_height = 38;
  r.rgb.assign(size_t{rgb_width} * rgb_height * 3, 0);
  r.transform_results[0] = nail_nv12_rgb(
      nv12.data(), static_cast<uint32_t>(nv12.size()), kCameraWidth, kCameraHeight, kRowStride,
      r.rgb.data(), static_cast<uint32_t>(r.rgb.size()), rgb_width, rgb_height);
  const uint32_t cells = static_cast<uint32_t>(in.quantised.size());
  r.model_mask.assign(cells, 0);
  r.model_confidence.assign(cells, 0);
  // With zero point -128 and scale 1/256, the quantised range -128 to 127 stands for probabilities
  // 0 to 255/256.
  r.transform_results[1] =
      nail_probability_mask(in.quantised.data(), cells, -128, 1.0f / 256, r.model_mask.data(),
                            r.model_confidence.data(), cells);
  const uint32_t mapped_width = 70 + 3 * t, mapped_height = 45;
  r.mapped_mask.assign(size_t{mapped_width} * mapped_height, 0);
  r.mapped_confidence.assign(r.mapped_mask.size(), 0);
  r.transform_results[2] =
      nail_mask_to_camera(in.mask.data(), in.confidence.data(), pixels, kCameraWidth, kCameraHeight,
                          r.mapped_mask.data(), r.mapped_confidence.data(),
                          static_cast<uint32_t>(r.mapped_mask.size()), mapped_width, mapped_height);

  r.version = nail_selection_abi_version();
  r.mask_valid = nail_mask_valid(in.mask.data(), pixels);
  const uint32_t points = static_cast<uint32_t>(in.point_pixels.size());
  r.point_state.assign(points, 0xEE);
  // One bit per group: 109 groups fill 13 bytes and 5 bits of a fourteenth.
  r.selection.assign(14, 0xEE);
  // Margin runs through 1, 2 and 3 and the threshold from 40 to 110 across the threads. Thread 0
  // gets 1 and 40, the values the test repeats in its reference call.
  r.select_result =
      nail_select_109(in.mask.data(), in.confidence.data(), kCameraWidth, kCameraHeight,
                      in.point_pixels.data(), points, in.group_offsets.data(),
                      in.group_members.data(), static_cast<uint32_t>(in.group_members.size()),
                      1 + t % 3, 40 + 10 * t, r.point_state.data(), r.selection.data());
  return r;
}

// Opens thread t's session, runs its rounds and closes it.
std::vector<RoundResult> run_thread(const SharedInputs& in, uint32_t t, std::string* error) {
  std::vector<RoundResult> rounds;
  const SessionShape& s = kShapes[t];
  NailSession* session = nullptr;
  const int32_t opened =
      nail_session_open(&session, in.models[t].data(), static_cast<uint32_t>(in.models[t].size()),
                        s.input_width, s.input_height, s.output_width, s.output_height);
  // A failed open returns no rounds, and the caller recognises it by the size of the vector; the
  // text in error only explains it.
  if (opened != 0) {
    *error = "open returned " + std::to_string(opened);
    return rounds;
  }
  // The session stays open for all rounds, so 12 * 3 = 36 frames pass through it before it is
  // closed.
  for (uint32_t round = 0; round < kRounds; ++round) rounds.push_back(run_round(in, session, t));
  nail_session_close(&session);
  return rounds;
}

// Runs to completion before any thread starts; the test then holds the result as const, so the
// threads can read it without a lock.
SharedInputs make_inputs() {
  SharedInputs in;
  for (uint32_t f = 0; f < kFrames; ++f) in.frames.push_back(make_nv12(f));
  for (const SessionShape& s : kShapes) in.models.push_back(model_image(s));
  in.quantised.resize(40 * 30);
  // 37 is odd, so any 256 consecutive entries take every int8 value once. Entry 7 gives 259 % 256
  // = 3, stored as -125.
  for (size_t i = 0; i < in.quantised.size(); ++i)
    in.quantised[i] = static_cast<int8_t>(static_cast<int32_t>((i * 37) % 256) - 128);

  // The selection's image is a real frame's result, from thread 0's model.
  NailSession* session = nullptr;
  const SessionShape& s = kShapes[0];
  const uint32_t pixels = kCameraWidth * kCameraHeight;
  in.mask.assign(pixels, 0);
  in.confidence.assign(pixels, 0);
  // If the open fails, the mask stays all zero, which the test's check for marked pixels rejects.
  if (nail_session_open(&session, in.models[0].data(), static_cast<uint32_t>(in.models[0].size()),
                        s.input_width, s.input_height, s.output_width, s.output_height) == 0) {
    nail_session_frame(session, in.frames[0].data(), static_cast<uint32_t>(in.frames[0].size()),
                       kCameraWidth, kCameraHeight, kRowStride, in.mask.data(),
                       in.confidence.data(), pixels);
    nail_session_close(&session);
  }
  // Points on a grid, groups of one to three of them.
  for (uint32_t y = 4; y < kCameraHeight; y += 9)
    for (uint32_t x = 4; x < kCameraWidth; x += 11) in.point_pixels.push_back(y * kCameraWidth + x);
  // The grid has 13 rows of 15 points, 195 in all.
  const uint32_t points = static_cast<uint32_t>(in.point_pixels.size());
  // Group g gets g % 3 + 1 members, so the offsets begin 0, 1, 3, 6. Group 5 holds points 35, 48
  // and 61; the modulo keeps later groups within the point list.
  for (uint32_t g = 0; g < kGroups; ++g) {
    in.group_offsets.push_back(static_cast<uint32_t>(in.group_members.size()));
    for (uint32_t k = 0; k <= g % 3; ++k) in.group_members.push_back((g * 7 + k * 13) % points);
  }
  // The closing offset gives the last group its end, making 110 offsets for 109 groups.
  in.group_offsets.push_back(static_cast<uint32_t>(in.group_members.size()));
  return in;
}

// Serves both layouts: in a mask of 0 and 1 bytes the count is the number of marked pixels, in the
// packed selection the number of selected groups.
uint32_t set_bits(const std::vector<uint8_t>& bytes) {
  uint32_t n = 0;
  for (uint8_t b : bytes) n += static_cast<uint32_t>(__builtin_popcount(b));
  return n;
}

TEST(Concurrency, EightThreadsMatchOneThread) {
  const SharedInputs inputs = make_inputs();

  // One thread first: the results every thread must reproduce.
  std::vector<std::vector<RoundResult>> alone(kThreads);
  for (uint32_t t = 0; t < kThreads; ++t) {
    std::string error;
    alone[t] = run_thread(inputs, t, &error);
    // Must be an ASSERT: the code below reads alone[t][0], which does not exist after a failed
    // open.
    ASSERT_EQ(kRounds, alone[t].size()) << "thread " << t << ": " << error;
  }

  // The work is not vacuous: every call succeeded, and the images hold both
  // marked and unmarked pixels, the selection some groups but not all.
  const RoundResult& first = alone[0][0];
  for (uint32_t t = 0; t < kThreads; ++t) {
    const RoundResult& r = alone[t][0];
    for (uint32_t f = 0; f < kFrames; ++f) ASSERT_EQ(0, r.frame_result[f]) << "thread " << t;
    EXPECT_EQ(0, r.transform_results[0]);
    EXPECT_EQ(0, r.transform_results[1]);
    EXPECT_EQ(0, r.transform_results[2]);
    EXPECT_EQ(0, r.select_result);
  }
  const uint32_t marked = set_bits(inputs.mask);
  EXPECT_GT(marked, 0u);
  EXPECT_LT(marked, kCameraWidth * kCameraHeight);
  EXPECT_GT(set_bits(first.selection), 0u);
  EXPECT_LT(set_bits(first.selection), kGroups);
  EXPECT_EQ(1, first.mask_valid);

  // The single-thread selection agrees with the reference.
  std::vector<uint8_t> state(inputs.point_pixels.size()), selection(14);
  // Margin 1 and threshold 40 must match what run_round passes for thread 0, since the result is
  // compared with that thread's selection.
  ASSERT_EQ(0, nailref::select_109(inputs.mask.data(), inputs.confidence.data(), kCameraWidth,
                                   kCameraHeight, inputs.point_pixels.data(),
                                   static_cast<uint32_t>(inputs.point_pixels.size()),
                                   inputs.group_offsets.data(), inputs.group_members.data(),
                                   static_cast<uint32_t>(inputs.group_members.size()), 1, 40,
                                   state.data(), selection.data()));
  EXPECT_EQ(selection, first.selection);

  // Then all threads at once, released together.
  std::vector<std::vector<RoundResult>> together(kThreads);
  // Both vectors get their full size before the threads start, so each thread writes only its own
  // element and nothing reallocates under another.
  std::vector<std::string> errors(kThreads);
  std::atomic<uint32_t> ready{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it; everything else is captured by
    // reference and must outlive the joins.
    threads.emplace_back([&, t] {
      // Each thread reports in, then yields until the count reaches kThreads, so no session opens
      // before the last thread is running.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      together[t] = run_thread(inputs, t, &errors[t]);
    });
  }
  // Joining makes the threads' writes to together and errors visible here; reading them earlier
  // would be a data race.
  for (std::thread& thread : threads) thread.join();

  // Each thread is compared with its own solo run, because shapes, sizes and thresholds differ
  // between threads. The size check guards the indexing that follows.
  for (uint32_t t = 0; t < kThreads; ++t) {
    ASSERT_EQ(kRounds, together[t].size()) << "thread " << t << ": " << errors[t];
    for (uint32_t round = 0; round < kRounds; ++round)
      EXPECT_TRUE(together[t][round] == alone[t][round]) << "thread " << t << ", round " << round;
  }
}

}  // namespace
