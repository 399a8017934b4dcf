// Frames through an open session: the result against the reference
// transforms, the input memory as the runtime saw it, the refusals, the
// failure latch and the host's freedom to drop its model buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "guarded_buffer.h"
#include "session_support.h"

namespace {

using nailtest::GuardedBuffer;
using nailtest::kSentinel;
using rknn_standin::FailKind;
using rknn_standin::FailPoint;
using rknn_standin::MemorySize;
using rknn_standin::ModelDescription;
using rknn_standin::RunMode;
using sessiontest::Geometry;

// Camera 64 x 48 with padded rows, model input 20 x 14 padded to 24, output
// 10 x 7: every size differs, so a mixed-up size shows.
constexpr Geometry kGeometry = {64, 48, 72, 20, 14, 24, 10, 7};

uint32_t pixels_of(const Geometry& g) { return g.camera_width * g.camera_height; }

// Compares only as many bytes as the expected vector holds. The buffer may be longer, and its tail
// is checked separately with all_from, but it must not be shorter.
bool starts_with(const GuardedBuffer& buffer, const std::vector<uint8_t>& bytes) {
  return std::equal(bytes.begin(), bytes.end(), buffer.data());
}

// The frame in a sealed guarded buffer: reading past it or writing into it
// faults.
std::unique_ptr<GuardedBuffer> sealed(const std::vector<uint8_t>& bytes) {
  auto buffer = std::make_unique<GuardedBuffer>(bytes.size());
  buffer->assign(bytes);
  // Sealing comes last because the buffer can no longer be filled afterwards.
  buffer->seal();
  return buffer;
}

// Holds one session at a time for a test. TearDown closes it even when an ASSERT ended the test
// early, and it also runs after tests that have closed the session themselves or never opened one.
class SessionFrame : public ::testing::Test {
 protected:
  void SetUp() override { rknn_standin_trace_reset(); }
  void TearDown() override { nail_session_close(&session_); }

  // Opens and remembers the context and the input memory's size.
  void open(const ModelDescription& desc, const Geometry& g) {
    // The trace is emptied before opening so that call 0 belongs to this open, and again at the
    // end so that a test counts only what its frames cause. The first memory created is taken as
    // the input memory.
    rknn_standin_trace_reset();
    ASSERT_EQ(0, sessiontest::open_session(&session_, desc, g));
    const auto calls = rknn_standin::recorded_calls();
    context_ = calls.at(0).context;
    input_memory_size_ = sessiontest::calls_of(calls, RKNN_STANDIN_CREATE_MEM).at(0).memory_size;
    rknn_standin_trace_reset();
  }

  int32_t frame(const Geometry& g, const std::vector<uint8_t>& nv12, GuardedBuffer& mask,
                GuardedBuffer& confidence) {
    // The sealed copy lives until the call has returned. The capacity passed on is the size of
    // mask, so confidence must be at least as large.
    const auto frame = sealed(nv12);
    return nail_session_frame(session_, frame->data(), static_cast<uint32_t>(nv12.size()),
                              g.camera_width, g.camera_height, g.row_stride, mask.data(),
                              confidence.data(), static_cast<uint32_t>(mask.size()));
  }

  // Stays null until a test opens it, which the null session test relies on.
  NailSession* session_ = nullptr;
  rknn_context context_ = 0;
  // The size the runtime really gave, which can be larger than what was asked for. The expected
  // input memory is built to this length.
  uint32_t input_memory_size_ = 0;
};

// ------------------------------------------------------------ known frames

struct KnownFrame {
  const char* name;
  Geometry geometry;
  // Replaces the output stride that model_for chose.
  uint32_t output_w_stride;
};

// Each case goes through open, one frame and close, and compares both camera outputs and the whole
// input memory with the reference result.
TEST_F(SessionFrame, KnownFrameGivesTheExpectedMaskConfidenceAndInputMemory) {
  const KnownFrame cases[] = {
      {"reduce, padded input rows", kGeometry, 10},
      {"camera size equals model input size", {32, 16, 32, 32, 16, 0, 32, 16}, 32},
      {"enlarge, odd output, output w_stride 0", {16, 12, 20, 40, 30, 40, 13, 9}, 0},
      {"widest camera", {NAIL_GRID_MAX_SIDE, 2, NAIL_GRID_MAX_SIDE, 24, 8, 0, 12, 4}, 12},
      {"tallest camera", {2, NAIL_GRID_MAX_SIDE, 2, 8, 24, 0, 4, 12}, 4},
  };
  for (const KnownFrame& c : cases) {
    SCOPED_TRACE(c.name);
    const Geometry& g = c.geometry;
    ModelDescription desc = sessiontest::model_for(g);
    // Must be set before open, which builds the session from desc.
    desc.output.w_stride = c.output_w_stride;
    open(desc, g);
    const std::vector<uint8_t> nv12 = sessiontest::make_nv12(g, 17);
    // Needs input_memory_size_, so it can only be computed once open has run.
    const sessiontest::FrameResult expected =
        sessiontest::expected_sample_frame(desc, g, nv12, input_memory_size_);
    // Both classes present, so the comparison says something.
    ASSERT_NE(expected.camera_mask.end(),
              std::find(expected.camera_mask.begin(), expected.camera_mask.end(), 0));
    ASSERT_NE(expected.camera_mask.end(),
              std::find(expected.camera_mask.begin(), expected.camera_mask.end(), 1));

    const uint32_t pixels = pixels_of(g);
    // Five spare bytes make the capacity larger than the frame. In the first case 3072 bytes are
    // written and bytes 3072 to 3076 must keep the sentinel, which shows that the camera size and
    // not the capacity sets the length.
    GuardedBuffer mask(pixels + 5), confidence(pixels + 5);
    ASSERT_EQ(0, frame(g, nv12, mask, confidence));
    EXPECT_TRUE(starts_with(mask, expected.camera_mask));
    EXPECT_TRUE(starts_with(confidence, expected.camera_confidence));
    EXPECT_TRUE(mask.all_from(pixels, kSentinel));
    EXPECT_TRUE(confidence.all_from(pixels, kSentinel));
    EXPECT_EQ(expected.input_memory, rknn_standin::run_input(context_));

    // One runtime call per frame: the run, on this context, without extension.
    const auto calls = rknn_standin::recorded_calls();
    // open emptied the trace, so whatever is recorded here comes from the frame.
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(uint32_t{RKNN_STANDIN_RUN}, calls[0].function);
    EXPECT_EQ(context_, calls[0].context);
    EXPECT_EQ(1u, calls[0].null_extension);
    // The next case opens into the same session_, so this one has to be closed first.
    nail_session_close(&session_);
  }
}

// Scribbling happens at a run, so its traces can only show in the next frame. That is why three
// frames go through one session: if only the pixels were rewritten, 0xEE would remain in the row
// padding or the tail from the second frame on.
TEST_F(SessionFrame, InputPaddingIsZeroEvenAfterTheRuntimeScribbledOnIt) {
  const Geometry g = kGeometry;
  ModelDescription desc = sessiontest::model_for(g);
  desc.run.scribble_input = true;
  desc.run.scribble_byte = 0xEE;
  desc.first_memory = {MemorySize::kAskedPlus, 50};  // a tail past the last row too
  open(desc, g);
  // Makes sure that the 50 extra bytes are really there, as the tail would otherwise go untested.
  ASSERT_EQ(desc.input.size_with_stride + 50, input_memory_size_);
  const uint32_t pixels = pixels_of(g);
  GuardedBuffer mask(pixels), confidence(pixels);  // capacity exactly the camera size
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const std::vector<uint8_t> nv12 = sessiontest::make_nv12(g, seed);
    const sessiontest::FrameResult expected =
        sessiontest::expected_sample_frame(desc, g, nv12, input_memory_size_);
    ASSERT_EQ(0, frame(g, nv12, mask, confidence));
    EXPECT_EQ(expected.input_memory, rknn_standin::run_input(context_));
    EXPECT_TRUE(starts_with(mask, expected.camera_mask));
    EXPECT_TRUE(starts_with(confidence, expected.camera_confidence));
  }
}

// The output comes from the model image and not from the camera frame, so a session still reading
// the host's buffer would give a wrong mask.
TEST_F(SessionFrame, HostMayFreeItsModelBufferRightAfterOpen) {
  const Geometry g = kGeometry;
  ModelDescription desc = sessiontest::model_for(g);
  desc.run.mode = RunMode::kCopy;  // the runtime reads its output from the image at every run
  std::vector<int8_t> output(g.output_width * g.output_height);
  // The cast wraps and spreads the values over the signed range: cell 3 holds 111, cell 4 holds
  // 148 - 256 = -108.
  for (size_t i = 0; i < output.size(); ++i) output[i] = static_cast<int8_t>(i * 37);
  desc.payload.assign(output.begin(), output.end());
  sessiontest::FrameResult expected;
  // One expected result serves all frames below, because in this mode the output does not depend
  // on nv12.
  sessiontest::expected_camera(desc, g, output, &expected);

  auto image = std::make_unique<std::vector<uint8_t>>(rknn_standin::build_model_image(desc));
  // Opened directly and not through the fixture's open, because the test must own the image to
  // destroy it. context_ and input_memory_size_ therefore stay 0 here.
  ASSERT_EQ(0, nail_session_open(&session_, image->data(), static_cast<uint32_t>(image->size()),
                                 g.input_width, g.input_height, g.output_width, g.output_height));
  // Overwritten before it is freed, since freed memory may keep its old bytes for a while and hide
  // a late read.
  std::fill(image->begin(), image->end(), 0);
  image.reset();

  const std::vector<uint8_t> nv12 = sessiontest::make_nv12(g, 5);
  GuardedBuffer mask(pixels_of(g)), confidence(pixels_of(g));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(0, frame(g, nv12, mask, confidence));
    EXPECT_TRUE(starts_with(mask, expected.camera_mask));
    EXPECT_TRUE(starts_with(confidence, expected.camera_confidence));
  }
}

// ---------------------------------------------------------------- refusals

struct BadBuffers {
  const char* name;
  bool null_mask;
  bool null_confidence;
  uint32_t camera_width;
  uint32_t camera_height;
  // Signed, so that a case can take bytes away as well as add them.
  int32_t capacity_change;  // added to camera_width * camera_height
};

// These refusals differ from the failures further down: the buffers are left as they were, not
// zeroed, and the session stays usable.
TEST_F(SessionFrame, BadBuffersOrCameraSizeAreRefusedWithNothingWritten) {
  const Geometry g = kGeometry;
  open(sessiontest::model_for(g), g);
  // Capacity is chosen so that only the named fault can cause the refusal. Width 0 adds 64 * 48 to
  // a product of 0 and so still has 3072 bytes; width 4097 gets its full 4097 * 48; the last case
  // gets 3071.
  const BadBuffers cases[] = {
      {"null mask", true, false, 64, 48, 0},
      {"null confidence", false, true, 64, 48, 0},
      {"camera width 0", false, false, 0, 48, 64 * 48},
      {"camera width 4097", false, false, NAIL_GRID_MAX_SIDE + 1, 48, 0},
      {"camera height 0", false, false, 64, 0, 64 * 48},
      {"camera height 4097", false, false, 64, NAIL_GRID_MAX_SIDE + 1, 0},
      {"capacity one byte short", false, false, 64, 48, -1},
  };
  const std::vector<uint8_t> nv12 = sessiontest::make_nv12(g, 9);
  for (const BadBuffers& c : cases) {
    SCOPED_TRACE(c.name);
    // The sum is formed in 64 bits, so that the negative change is applied before the cast to
    // unsigned.
    const uint32_t capacity =
        static_cast<uint32_t>(int64_t{c.camera_width} * c.camera_height + c.capacity_change);
    GuardedBuffer mask(capacity), confidence(capacity);
    // Called directly because the frame helper cannot pass a null buffer.
    EXPECT_EQ(-1, nail_session_frame(session_, nv12.data(), static_cast<uint32_t>(nv12.size()),
                                     c.camera_width, c.camera_height, g.row_stride,
                                     c.null_mask ? nullptr : mask.data(),
                                     c.null_confidence ? nullptr : confidence.data(), capacity));
    // Both buffers are checked in the null cases too: the one that was passed must not be touched
    // because the other is missing.
    EXPECT_TRUE(mask.all_from(0, kSentinel));
    EXPECT_TRUE(confidence.all_from(0, kSentinel));
  }
  // Covers all the cases above at once, as the trace was last emptied in open.
  EXPECT_EQ(0u, rknn_standin_trace_size());
  GuardedBuffer mask(pixels_of(g)), confidence(pixels_of(g));
  EXPECT_EQ(0, frame(g, nv12, mask, confidence));  // the session is not failed
}

// No session is opened, and everything else about the frame is valid. Zeroing covers the 3072
// camera pixels and stops there, although the capacity is 3075.
TEST_F(SessionFrame, NullSessionIsRefusedWithTheBuffersZeroed) {
  const Geometry g = kGeometry;
  const std::vector<uint8_t> nv12 = sessiontest::make_nv12(g, 9);
  const uint32_t pixels = pixels_of(g);
  GuardedBuffer mask(pixels + 3), confidence(pixels + 3);
  EXPECT_EQ(-1, frame(g, nv12, mask, confidence));
  EXPECT_TRUE(std::all_of(mask.data(), mask.data() + pixels, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(
      std::all_of(confidence.data(), confidence.data() + pixels, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(mask.all_from(pixels, kSentinel));
  EXPECT_TRUE(confidence.all_from(pixels, kSentinel));
  EXPECT_EQ(0u, rknn_standin_trace_size());
}

// ------------------------------------------------------------------- latch

struct FailedFrame {
  const char* name;
  // Applied before the session is opened, while frame_change alters only the arguments of the one
  // failing frame.
  std::function<void(ModelDescription&)> model_change;
  std::function<void(Geometry&, const uint8_t*&, uint32_t&)> frame_change;
};

// Takes a count because a frame with a smaller camera size zeroes only its own pixels and leaves
// the rest of the buffer.
bool all_zero(const GuardedBuffer& buffer, uint32_t count) {
  return std::all_of(buffer.data(), buffer.data() + count, [](uint8_t b) { return b == 0; });
}

// Every stage's failure gives -2 with zeroed buffers and fails the session:
// a perfect frame after it gets -1, zeroed buffers and no run.
TEST_F(SessionFrame, AFailedFrameFailsTheSessionForGood) {
  const uint32_t cells = kGeometry.output_width * kGeometry.output_height;
  auto no_model_change = [](ModelDescription&) {};
  auto no_frame_change = [](Geometry&, const uint8_t*&, uint32_t&) {};
  // Probability (q - zp) / 128: the filler -100 is valid for both zero
  // points used, the one value at `at` is not.
  auto copy_output = [cells](uint32_t at, int8_t value, int32_t zp) {
    // Captures by value, since the returned function is called long after the parameters of
    // copy_output are gone.
    return [=](ModelDescription& s) {
      s.run.mode = RunMode::kCopy;
      s.payload.assign(cells, static_cast<uint8_t>(-100));
      // Written after the filler, which would otherwise cover it.
      s.payload[at] = static_cast<uint8_t>(value);
      s.output.zp = zp;
      s.output.scale = 1.0f / 128;
    };
  };
  // The changed camera sizes are smaller than the original, so the capacity of 3072 is still
  // enough and is not what fails. In the output cases the filler gives 27 / 128 or 28 / 128, while
  // the odd value gives (-128 + 127) / 128, just below 0, or (1 + 128) / 128, just above 1. The
  // bad values sit in the last and the first cell, so a check that misses either end is noticed.
  const FailedFrame cases[] = {
      {"null nv12", no_model_change,
       [](Geometry&, const uint8_t*& nv12, uint32_t&) { nv12 = nullptr; }},
      {"odd camera width", no_model_change,
       [](Geometry& g, const uint8_t*&, uint32_t&) { g.camera_width -= 1; }},
      {"odd camera height", no_model_change,
       [](Geometry& g, const uint8_t*&, uint32_t&) { g.camera_height -= 1; }},
      {"camera 1 x 1", no_model_change,
       [](Geometry& g, const uint8_t*&, uint32_t&) { g.camera_width = g.camera_height = 1; }},
      {"nv12_size a byte short", no_model_change,
       [](Geometry&, const uint8_t*&, uint32_t& size) { size -= 1; }},
      {"row_stride below the width", no_model_change,
       [](Geometry& g, const uint8_t*&, uint32_t&) { g.row_stride = g.camera_width - 2; }},
      {"run fails",
       [](ModelDescription& s) {
         s.failure = {FailPoint::kRun, 1, FailKind::kErrorCode, -4};
       },
       no_frame_change},
      {"output below 0 in the last cell", copy_output(cells - 1, -128, -127), no_frame_change},
      {"output above 1 in the first cell", copy_output(0, 1, -128), no_frame_change},
  };
  for (const FailedFrame& c : cases) {
    SCOPED_TRACE(c.name);
    ModelDescription desc = sessiontest::model_for(kGeometry);
    c.model_change(desc);
    open(desc, kGeometry);
    const std::vector<uint8_t> nv12 = sessiontest::make_nv12(kGeometry, 4);
    // Kept in a variable of its own because data points into it until the failing call is done.
    const auto sealed_nv12 = sealed(nv12);
    // A copy, so that the second frame can use the unchanged kGeometry.
    Geometry g = kGeometry;
    const uint8_t* data = sealed_nv12->data();
    uint32_t size = static_cast<uint32_t>(nv12.size());
    c.frame_change(g, data, size);
    // Counted after the change: camera width 63 gives 63 * 48 = 3024 pixels to be zeroed, and the
    // 48 bytes after them must keep the sentinel.
    const uint32_t pixels = pixels_of(g);
    GuardedBuffer mask(pixels_of(kGeometry)), confidence(pixels_of(kGeometry));
    EXPECT_EQ(
        -2, nail_session_frame(session_, data, size, g.camera_width, g.camera_height, g.row_stride,
                               mask.data(), confidence.data(), static_cast<uint32_t>(mask.size())));
    EXPECT_TRUE(all_zero(mask, pixels));
    EXPECT_TRUE(all_zero(confidence, pixels));
    EXPECT_TRUE(mask.all_from(pixels, kSentinel));

    // The buffers may already hold zeroes from the failed frame. Filling them again proves that
    // the refused call zeroes them itself, and emptying the trace drops a run the failed frame may
    // have made.
    mask.fill(kSentinel);
    confidence.fill(kSentinel);
    rknn_standin_trace_reset();
    EXPECT_EQ(-1, frame(kGeometry, nv12, mask, confidence));
    EXPECT_TRUE(all_zero(mask, pixels_of(kGeometry)));
    EXPECT_TRUE(all_zero(confidence, pixels_of(kGeometry)));
    EXPECT_EQ(0u, rknn_standin_trace_size());
    // A failed session still has to be closed, here also to free session_ for the next case.
    nail_session_close(&session_);
  }
}

// A frame that dequantisation refuses after a good one: the buffers hold
// zeroes, not the good frame's mask, and the session is failed.
TEST_F(SessionFrame, DequantisationFailureAfterAGoodFrameLeavesZeroesNotTheLastMask) {
  ModelDescription desc = sessiontest::model_for(kGeometry);
  desc.output.zp = 0;
  desc.output.scale = 1.0f / 128;  // green - 128 is the value: below 0 where green < 128
  open(desc, kGeometry);
  // make_nv12 serves only to get a buffer of the right size, as both planes are overwritten. The
  // luma plane takes row_stride * camera_height = 72 * 48 = 3456 bytes, padding included, and the
  // rest is chroma.
  auto flat = [](uint8_t luma) {
    std::vector<uint8_t> nv12 = sessiontest::make_nv12(kGeometry, 1);
    const size_t luma_bytes = size_t{kGeometry.row_stride} * kGeometry.camera_height;
    std::fill(nv12.begin(), nv12.begin() + luma_bytes, luma);
    std::fill(nv12.begin() + luma_bytes, nv12.end(), 128);  // grey: green follows luma
    return nv12;
  };
  // With chroma at 128 only luma counts: (298 * (235 - 16) + 128) / 256 is 255, and luma 16 gives
  // 0. The model values are then 127 / 128, which is valid, and -128 / 128 = -1, which is refused.
  const std::vector<uint8_t> bright = flat(235), dark = flat(16);  // green 255, green 0
  const uint32_t pixels = pixels_of(kGeometry);
  // The same two buffers serve all three frames. This matters, as a mask left over from the bright
  // frame could not be seen in fresh ones.
  GuardedBuffer mask(pixels), confidence(pixels);
  ASSERT_EQ(0, frame(kGeometry, bright, mask, confidence));
  EXPECT_TRUE(mask.all_from(0, 1));          // 127 / 128
  EXPECT_TRUE(confidence.all_from(0, 253));  // 127 / 128 x 255 = 253.0078
  EXPECT_EQ(-2, frame(kGeometry, dark, mask, confidence));
  EXPECT_TRUE(all_zero(mask, pixels));
  EXPECT_TRUE(all_zero(confidence, pixels));
  // The bright frame worked before, so only the failed state of the session can explain the
  // refusal.
  EXPECT_EQ(-1, frame(kGeometry, bright, mask, confidence));
}

TEST_F(SessionFrame, GoodFramesBeforeAFailureAreNotAffectedByIt) {
  ModelDescription desc = sessiontest::model_for(kGeometry);
  // The failure is set for the third run, so the first two frames must pass and the fourth is
  // refused without reaching the runtime.
  desc.failure = {FailPoint::kRun, 3, FailKind::kErrorCode, -4};
  open(desc, kGeometry);
  const std::vector<uint8_t> nv12 = sessiontest::make_nv12(kGeometry, 8);
  GuardedBuffer mask(pixels_of(kGeometry)), confidence(pixels_of(kGeometry));
  EXPECT_EQ(0, frame(kGeometry, nv12, mask, confidence));
  EXPECT_EQ(0, frame(kGeometry, nv12, mask, confidence));
  EXPECT_EQ(-2, frame(kGeometry, nv12, mask, confidence));
  EXPECT_EQ(-1, frame(kGeometry, nv12, mask, confidence));
  EXPECT_EQ(3u, rknn_standin_trace_size());  // three runs, none for the refused frame
}

}  // namespace
