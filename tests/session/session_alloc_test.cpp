// libsegrun's allocations: every one of open failing in turn, nothing left
// behind, the release order of close, and none at all during frames.
#include <gtest/gtest.h>

#include "alloc_hook.h"
#include "guarded_buffer.h"
#include "session_support.h"

namespace {

using sessiontest::Geometry;

constexpr Geometry kGeometry = {64, 48, 72, 20, 14, 24, 10, 7};

class SessionAllocation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(allochook::watch_segrun());
    allochook::reset();
    rknn_standin_trace_reset();
  }
  void TearDown() override {
    allochook::reset();
    nail_session_close(&session_);
  }
  int32_t open() {
    return nail_session_open(&session_, image_.data(), static_cast<uint32_t>(image_.size()),
                             kGeometry.input_width, kGeometry.input_height, kGeometry.output_width,
                             kGeometry.output_height);
  }
  std::vector<uint8_t> image_ = rknn_standin::build_model_image(sessiontest::model_for(kGeometry));
  NailSession* session_ = nullptr;
};

TEST_F(SessionAllocation, EachFailingAllocationOfOpenLeavesNothingBehind) {
  uint32_t fail_at = 1;
  for (;; ++fail_at) {
    SCOPED_TRACE(fail_at);
    ASSERT_LT(fail_at, 50u) << "open never succeeded";
    rknn_standin_trace_reset();
    allochook::reset(fail_at);
    const int32_t result = open();
    const uint32_t attempts = allochook::attempts();
    allochook::reset();
    if (result == 0) break;
    EXPECT_EQ(-2, result);
    EXPECT_EQ(nullptr, session_);
    EXPECT_EQ(0u, allochook::live());
    sessiontest::expect_released_in_close_order(rknn_standin::recorded_calls());
    // The record and the model copy are judged one by one, the three work
    // buffers only once all three were asked for.
    EXPECT_EQ(fail_at <= 2 ? fail_at : 5u, attempts);
    // Without the record or the model copy the runtime is not called at all.
    if (fail_at <= 2) {
      EXPECT_EQ(0u, rknn_standin_trace_size());
    }
  }
  // The record, the model copy, rgb, mask and confidence, each failed once.
  EXPECT_EQ(6u, fail_at);
  EXPECT_EQ(5u, allochook::live());
  nail_session_close(&session_);
  EXPECT_EQ(0u, allochook::live());
}

TEST_F(SessionAllocation, FramesAllocateNothing) {
  ASSERT_EQ(0, open());
  const uint32_t after_open = allochook::attempts();
  const std::vector<uint8_t> nv12 = sessiontest::make_nv12(kGeometry, 3);
  const uint32_t pixels = kGeometry.camera_width * kGeometry.camera_height;
  nailtest::GuardedBuffer mask(pixels), confidence(pixels);
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(0, nail_session_frame(session_, nv12.data(), static_cast<uint32_t>(nv12.size()),
                                    kGeometry.camera_width, kGeometry.camera_height,
                                    kGeometry.row_stride, mask.data(), confidence.data(), pixels));
  // A failing and a refused frame allocate nothing either.
  EXPECT_EQ(
      -2, nail_session_frame(session_, nullptr, 0, kGeometry.camera_width, kGeometry.camera_height,
                             kGeometry.row_stride, mask.data(), confidence.data(), pixels));
  EXPECT_EQ(-1, nail_session_frame(session_, nv12.data(), static_cast<uint32_t>(nv12.size()),
                                   kGeometry.camera_width, kGeometry.camera_height,
                                   kGeometry.row_stride, mask.data(), confidence.data(), pixels));
  EXPECT_EQ(after_open, allochook::attempts());
  EXPECT_EQ(5u, allochook::live());
}

// What the runtime may still read, the model copy above all, is freed only
// after the runtime has let go of it.
void count_live_at_release(uint32_t function, void* user) {
  if (function == RKNN_STANDIN_DESTROY_MEM || function == RKNN_STANDIN_DESTROY)
    static_cast<std::vector<uint32_t>*>(user)->push_back(allochook::live());
}

TEST_F(SessionAllocation, CloseFreesTheBuffersOnlyAfterTheRuntimeReleases) {
  ASSERT_EQ(0, open());
  std::vector<uint32_t> live_at_release;
  rknn_standin_set_observer(count_live_at_release, &live_at_release);
  nail_session_close(&session_);
  rknn_standin_set_observer(nullptr, nullptr);
  EXPECT_EQ((std::vector<uint32_t>{5, 5, 5}), live_at_release);
  EXPECT_EQ(0u, allochook::live());
}

}  // namespace
