// The stand-in runtime itself: model images it must refuse without reading
// past their end, what each run mode writes, failure injection and memory
// sizes, as FORMAT.md documents them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "model_image.h"
#include "rknn_standin_trace.h"

namespace {

using rknn_standin::FailKind;
using rknn_standin::FailPoint;
using rknn_standin::MemorySize;
using rknn_standin::ModelDescription;
using rknn_standin::RunMode;

// A context with both tensors bound as the session binds them.
class Bound {
 public:
  // A failed init returns early with context_ still 0 and bound_ false, so the destructor has
  // nothing to release. The image is kept as a member, which lets it outlive the context made from
  // it.
  explicit Bound(const ModelDescription& desc) : image_(rknn_standin::build_model_image(desc)) {
    if (rknn_init(&context_, image_.data(), static_cast<uint32_t>(image_.size()), 0, nullptr) != 0)
      return;
    // The records come from the description through to_attr(), not from a query. The runtime
    // accepts them only because they agree with what it would report itself.
    input_attr_ = rknn_standin::to_attr(desc.input);
    output_attr_ = rknn_standin::to_attr(desc.output);
    input_ = rknn_create_mem(context_, input_attr_.size_with_stride);
    output_ = rknn_create_mem(context_, output_attr_.size_with_stride);
    // The && chain stops at the first failure, so a null memory is never handed to rknn_set_io_mem
    // and bound_ is true only when both bindings returned 0.
    bound_ = input_ != nullptr && output_ != nullptr &&
             rknn_set_io_mem(context_, input_, &input_attr_) == 0 &&
             rknn_set_io_mem(context_, output_, &output_attr_) == 0;
  }
  // Both memories go before the context. Once the context is destroyed, rknn_destroy_mem returns
  // an error and the memory stays in the live count, which would upset later checks.
  ~Bound() {
    if (input_ != nullptr) rknn_destroy_mem(context_, input_);
    if (output_ != nullptr) rknn_destroy_mem(context_, output_);
    if (context_ != 0) rknn_destroy(context_);
  }
  bool bound() const { return bound_; }
  rknn_context context() const { return context_; }
  // Dereferences input_, as output() and output_bytes() do with output_, so a test must have
  // asserted bound() first.
  uint8_t* input() { return static_cast<uint8_t*>(input_->virt_addr); }
  uint8_t* output() { return static_cast<uint8_t*>(output_->virt_addr); }
  // Copies the whole memory at the size the runtime gave it, so comparing with an expected vector
  // checks the size along with the contents.
  std::vector<uint8_t> output_bytes() const {
    const uint8_t* data = static_cast<const uint8_t*>(output_->virt_addr);
    return {data, data + output_->size};
  }
  uint32_t input_size() const { return input_->size; }

 private:
  std::vector<uint8_t> image_;
  rknn_context context_ = 0;
  rknn_tensor_attr input_attr_{};
  rknn_tensor_attr output_attr_{};
  rknn_tensor_mem* input_ = nullptr;
  rknn_tensor_mem* output_ = nullptr;
  bool bound_ = false;
};

// Refused by rknn_init: an error, no context stored, none alive.
void expect_refused(const std::vector<uint8_t>& image, size_t size) {
  rknn_context context = 0;
  // The copy holds exactly size bytes. If the cut image were passed from the longer vector, a read
  // past the cut would still find valid bytes and go unnoticed by a memory checker.
  std::vector<uint8_t> exact(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size));
  EXPECT_NE(0, rknn_init(&context, exact.data(), static_cast<uint32_t>(size), 0, nullptr));
  EXPECT_EQ(0u, context);
  // An absolute zero, not a difference from a baseline: a context left alive by an earlier test in
  // the same process would fail this check too.
  EXPECT_EQ(0u, rknn_standin_live_contexts());
}

// A description that is valid and yet uses unusual values in many fields, such as a negative fl
// and three different colour channels, so a field that is dropped or swapped is likely to change
// the image. The refusal tests start from it as well.
ModelDescription everything_set() {
  ModelDescription desc = rknn_standin::valid_model(7, 5, 9, 3, 2);
  desc.input.fl = -3;
  desc.input.pass_through = 200;
  desc.output.qnt_type = 77;
  desc.first_memory = {MemorySize::kAskedPlus, -4};
  desc.later_memory = {MemorySize::kFixed, 1234};
  desc.failure = {FailPoint::kRun, 3, FailKind::kErrorCode, -9};
  desc.run = {RunMode::kColour, 1, 2, 3, 2, -60, {9, 8, 7}, 12.5f, true, 0x42};
  desc.payload = {1, 2, 3, 4, 5};
  return desc;
}

TEST(StandinImage, ReadingAWrittenImageGivesTheSameImageBack) {
  // The round trip is compared as bytes: description to image, image to description, and that
  // description to a second image. This needs no field-by-field equality for ModelDescription.
  const std::vector<uint8_t> image = rknn_standin::build_model_image(everything_set());
  // The payload has five bytes and follows the fixed part, so these two lengths make up the whole
  // image.
  ASSERT_EQ(rknn_standin::kImageFixedBytes + 5, image.size());
  ModelDescription read;
  ASSERT_TRUE(rknn_standin::read_model_image(image.data(), image.size(), &read));
  EXPECT_EQ(image, rknn_standin::build_model_image(read));
}

TEST(StandinImage, EveryTruncationAndATrailingByteAreRefused) {
  std::vector<uint8_t> image = rknn_standin::build_model_image(everything_set());
  // Sizes run from 0 to one byte short of the full image. The last five cut into the payload
  // alone, so checking that the fixed part is present is not enough to pass.
  for (size_t size = 0; size < image.size(); ++size) {
    SCOPED_TRACE(size);
    expect_refused(image, size);
  }
  // One byte too many must be refused as well, so the size has to match exactly and not merely be
  // large enough.
  image.push_back(0);
  expect_refused(image, image.size());
}

TEST(StandinImage, FieldsOutsideTheirRulesAreRefused) {
  // Each entry alters the valid description so that a rule is broken, often by the first value
  // past a limit: 128 for an int8, 256 for a byte, 17 for the dimensions. The NaN radius needs its
  // own entry because a test such as radius <= 0 is false for NaN.
  const std::function<void(ModelDescription&)> changes[] = {
      [](ModelDescription& s) { s.input.name = std::string(32, 'n'); },
      [](ModelDescription& s) { s.output.name = s.input.name; },
      [](ModelDescription& s) { s.input.n_dims = 17; },
      [](ModelDescription& s) { s.output.fl = 128; },
      [](ModelDescription& s) { s.input.pass_through = 256; },
      [](ModelDescription& s) { s.later_memory.mode = static_cast<MemorySize>(3); },
      [](ModelDescription& s) { s.failure.point = static_cast<FailPoint>(8); },
      [](ModelDescription& s) { s.failure.occurrence = 0; },
      [](ModelDescription& s) { s.failure.code = 0; },
      [](ModelDescription& s) { s.failure.kind = FailKind::kNullMemory; },
      [](ModelDescription& s) {
        // rknn_create_mem returns a pointer, so there is no return code through which an error
        // code could be delivered at this point.
        s.failure = {FailPoint::kCreateMem, 1, FailKind::kErrorCode, -1};
      },
      [](ModelDescription& s) {
        // A query receives its context from the caller and stores none, so a zero context makes no
        // sense as its way of failing.
        s.failure = {FailPoint::kQueryInOutNum, 1, FailKind::kZeroContext, -1};
      },
      [](ModelDescription& s) { s.run.mode = static_cast<RunMode>(6); },
      [](ModelDescription& s) { s.run.sample_channel = 3; },
      [](ModelDescription& s) { s.run.colour[2] = 256; },
      [](ModelDescription& s) { s.run.constant = 256; },
      [](ModelDescription& s) { s.run.colour_radius = 0.0f; },
      [](ModelDescription& s) { s.run.colour_radius = std::numeric_limits<float>::quiet_NaN(); },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    // A fresh description for each change keeps the changes from adding up, so a refusal can be
    // put down to the one entry whose index is in the trace.
    ModelDescription desc = everything_set();
    changes[i](desc);
    const std::vector<uint8_t> image = rknn_standin::build_model_image(desc);
    expect_refused(image, image.size());
  }
  // Header fields the builder always writes right: magic, version, sizes, flags.
  const std::vector<uint8_t> good = rknn_standin::build_model_image(everything_set());
  for (size_t offset : {size_t{0}, size_t{4}, size_t{8}, size_t{397}, size_t{404}}) {
    SCOPED_TRACE(offset);
    std::vector<uint8_t> image = good;
    // XOR changes the byte whatever it held. A byte of 0 or 1 becomes 2 or 3, so a flag cannot
    // simply turn into its other valid value.
    image[offset] ^= 0x02;
    expect_refused(image, image.size());
  }
}

// Each byte of the fixed part damaged in turn: init refuses, or the whole
// life of a context runs without reaching outside any buffer.
TEST(StandinImage, DamagedImagesAreRefusedOrServedSafely) {
  const std::vector<uint8_t> good = rknn_standin::build_model_image(everything_set());
  // The count is compared with a baseline because AMemoryOutlivingItsContextStaysAlive leaves a
  // memory alive on purpose, and the order of the tests must not matter.
  const uint32_t memories_before = rknn_standin_live_memories();
  for (size_t offset = 0; offset < rknn_standin::kImageFixedBytes; ++offset) {
    SCOPED_TRACE(offset);
    std::vector<uint8_t> image = good;
    // A byte that already held 0xFF leaves the image undamaged, and other damage may still give a
    // legal field, so acceptance is an allowed outcome here.
    image[offset] = 0xFF;
    rknn_context context = 0;
    if (rknn_init(&context, image.data(), static_cast<uint32_t>(image.size()), 0, nullptr) != 0) {
      if (context != 0) rknn_destroy(context);
      continue;
    }
    // Init may report success and still store no context. There is then nothing to query, bind or
    // destroy.
    if (context == 0) continue;
    // From here on the return values are ignored, since a damaged image may make these calls fail.
    // The records start zeroed, so a query that writes nothing still leaves defined values for the
    // calls that follow.
    rknn_input_output_num counts{};
    rknn_query(context, RKNN_QUERY_IN_OUT_NUM, &counts, sizeof counts);
    rknn_tensor_attr in{}, out{};
    rknn_query(context, RKNN_QUERY_NATIVE_INPUT_ATTR, &in, sizeof in);
    rknn_query(context, RKNN_QUERY_NATIVE_NHWC_OUTPUT_ATTR, &out, sizeof out);
    rknn_tensor_mem* in_mem = rknn_create_mem(context, in.size_with_stride);
    rknn_tensor_mem* out_mem = rknn_create_mem(context, out.size_with_stride);
    rknn_set_io_mem(context, in_mem, &in);
    rknn_set_io_mem(context, out_mem, &out);
    // everything_set() makes rknn_run fail from its third call, so four runs cover calls on both
    // sides of that point when the damage has left the failure fields alone.
    for (int run = 0; run < 4; ++run) rknn_run(context, nullptr);
    if (in_mem != nullptr) rknn_destroy_mem(context, in_mem);
    if (out_mem != nullptr) rknn_destroy_mem(context, out_mem);
    rknn_destroy(context);
    EXPECT_EQ(0u, rknn_standin_live_contexts());
    EXPECT_EQ(memories_before, rknn_standin_live_memories());
  }
}

// --------------------------------------------------------------- run modes

TEST(StandinRun, ConstantPatternCopyAndNothingWriteWhatTheySay) {
  struct Case {
    RunMode mode;
    std::vector<uint8_t> expected;  // output memory of 6 bytes, pre-filled 0x33
  };
  const Case cases[] = {
      {RunMode::kNothing, {0x33, 0x33, 0x33, 0x33, 0x33, 0x33}},
      {RunMode::kConstant, {0x9C, 0x9C, 0x9C, 0x9C, 0x9C, 0x9C}},
      {RunMode::kPattern, {250, 3, 12, 21, 30, 39}},
      {RunMode::kCopy, {7, 8, 9, 0x33, 0x33, 0x33}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.mode));
    // The output is 3 x 2 cells of one byte, hence six bytes. The parameters of all the modes are
    // set in each case, so a mode that used another mode's parameter would show.
    ModelDescription desc = rknn_standin::valid_model(4, 4, 0, 3, 2);
    desc.run.mode = c.mode;
    desc.run.constant = 0x9C;
    // The pattern adds the step for each byte and wraps at 256: 250, then 259 - 256 = 3, then 12,
    // 21, 30 and 39.
    desc.run.pattern_seed = 250;
    desc.run.pattern_step = 9;
    desc.payload = {7, 8, 9};
    Bound b(desc);
    ASSERT_TRUE(b.bound());
    // The fill marks bytes that the run did not write: all six for kNothing, and the last three
    // for kCopy, whose payload is only three bytes long.
    std::memset(b.output(), 0x33, 6);
    ASSERT_EQ(0, rknn_run(b.context(), nullptr));
    EXPECT_EQ(c.expected, b.output_bytes());
  }
}

TEST(StandinRun, SampleTakesOneChannelOfThePixelAtTheCellsCorner) {
  // Four pixels over two cells make each cell two pixels wide, so the corners lie at x = 0 and x =
  // 2. The mode is left as valid_model() sets it.
  ModelDescription desc = rknn_standin::valid_model(4, 2, 5, 2, 1);  // rows padded to 5 pixels
  desc.run.sample_channel = 2;
  desc.run.sample_bias = -100;
  Bound b(desc);
  ASSERT_TRUE(b.bound());
  // Pixel (x, y) holds (x, y, 10 * x + 120); cells take pixels (0, 0), (2, 0).
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      // The row step is the padded width of 5 pixels, not the 4 visible ones, and each pixel takes
      // 3 bytes.
      uint8_t* pixel = b.input() + (y * 5 + x) * 3;
      pixel[0] = static_cast<uint8_t>(x);
      pixel[1] = static_cast<uint8_t>(y);
      pixel[2] = static_cast<uint8_t>(10 * x + 120);
    }
  ASSERT_EQ(0, rknn_run(b.context(), nullptr));
  // Channel 2 holds 120 and 140 at the two corners, and the bias of -100 gives 20 and 40. Channels
  // 0 and 1 hold coordinates, so reading the wrong channel would give other results.
  EXPECT_EQ((std::vector<uint8_t>{20, 40}), b.output_bytes());
}

TEST(StandinRun, ColourQuantisesTheBlockMeansDistance) {
  // Input 2 x 2, rows padded to 3 pixels; output 2 cells of one row, each
  // over one input column.
  ModelDescription desc = rknn_standin::valid_model(2, 2, 3, 2, 1);
  desc.run.mode = RunMode::kColour;
  desc.run.colour[0] = 20;
  desc.run.colour[1] = 30;
  // The third channel is 3 away from the left block's mean of 40 while the other two match, so the
  // distance is exactly 3 and p = 1 - 3 / 12.
  desc.run.colour[2] = 43;
  desc.run.colour_radius = 12.0f;
  Bound b(desc);
  ASSERT_TRUE(b.bound());
  const uint8_t pixels[2][2][3] = {{{10, 20, 30}, {70, 80, 90}}, {{30, 40, 50}, {250, 250, 250}}};
  // Rows start 9 bytes apart, which is 3 pixels, but 6 bytes are copied. The third pixel is
  // padding and must not enter the mean.
  for (uint32_t y = 0; y < 2; ++y) std::memcpy(b.input() + y * 9, pixels[y], 6);
  ASSERT_EQ(0, rknn_run(b.context(), nullptr));
  // Left mean (20, 30, 40): distance 3, p = 0.75, 192 steps of 1/256, zp -128.
  // Right mean far away: p = 0, the zero point.
  EXPECT_EQ((std::vector<uint8_t>{64, static_cast<uint8_t>(-128)}), b.output_bytes());
}

// One rounding rule for every float output: colour mode rounds a tie to
// even, as network mode does. Steps of 0.25: p = 0.625 is 2.5 steps, 0.875
// is 3.5.
TEST(StandinRun, ColourRoundsATieToEven) {
  // Both cases are needed to pin the rule down. 2.5 must give 2, which rules out rounding halves
  // up, and 3.5 must give 4, which rules out rounding halves down or cutting off.
  for (const auto& [red, want] : {std::pair<uint8_t, int8_t>{23, 2}, {21, 4}}) {
    SCOPED_TRACE(int{red});
    ModelDescription desc = rknn_standin::valid_model(1, 1, 0, 1, 1);
    desc.run.mode = RunMode::kColour;
    desc.run.colour[0] = 20;
    desc.run.colour[1] = 30;
    desc.run.colour[2] = 40;
    desc.run.colour_radius = 8.0f;  // distance 3: p = 0.625; distance 1: p = 0.875
    // The scale and the radius are powers of two and the distances whole numbers, so p and the
    // step count are exact in binary and the values are true ties.
    desc.output.scale = 0.25f;
    desc.output.zp = 0;
    Bound b(desc);
    ASSERT_TRUE(b.bound());
    const uint8_t pixel[3] = {red, 30, 40};
    std::memcpy(b.input(), pixel, 3);
    ASSERT_EQ(0, rknn_run(b.context(), nullptr));
    EXPECT_EQ(std::vector<uint8_t>{static_cast<uint8_t>(want)}, b.output_bytes());
  }
}

TEST(StandinRun, ColourWidensEmptyBlocksAndClampsToInt8) {
  // Two cells across one pixel leave a block without any pixel if its bounds are simply divided.
  // Such a block has to be widened, or its mean would have nothing to average.
  ModelDescription desc = rknn_standin::valid_model(1, 1, 0, 2, 2);  // every cell on the one pixel
  desc.run.mode = RunMode::kColour;
  desc.run.colour[0] = 1;
  desc.run.colour[1] = 2;
  desc.run.colour[2] = 3;
  Bound b(desc);
  ASSERT_TRUE(b.bound());
  // The pixel equals the reference colour, so the distance is 0 and p is 1 for any valid radius,
  // which is why the radius is not set here.
  const uint8_t pixel[3] = {1, 2, 3};
  std::memcpy(b.input(), pixel, 3);
  ASSERT_EQ(0, rknn_run(b.context(), nullptr));
  // The unclamped value is 128, one above the int8 maximum. Without the clamp it would wrap to
  // -128, the value for p = 0.
  EXPECT_EQ((std::vector<uint8_t>(4, 127)), b.output_bytes());  // p = 1: 256 - 128, clamped
}

TEST(StandinRun, KeepsTheInputAsSeenAndScribblesAfterwards) {
  ModelDescription desc = rknn_standin::valid_model(2, 2, 3, 2, 2);
  desc.run.scribble_input = true;
  desc.run.scribble_byte = 0xEE;
  Bound b(desc);
  ASSERT_TRUE(b.bound());
  std::vector<uint8_t> written(b.input_size());
  // Neighbouring bytes differ and the padding is filled too, so a copy that skipped or shifted
  // part of the memory would not compare equal.
  for (size_t i = 0; i < written.size(); ++i) written[i] = static_cast<uint8_t>(i + 1);
  std::memcpy(b.input(), written.data(), written.size());
  ASSERT_EQ(0, rknn_run(b.context(), nullptr));
  // The input memory has been overwritten by now, so this can match only if the runtime took its
  // copy before scribbling. The overload without a context must return the same bytes for this
  // run.
  EXPECT_EQ(written, rknn_standin::run_input(b.context()));
  EXPECT_EQ(written, rknn_standin::run_input());
  EXPECT_EQ(std::vector<uint8_t>(b.input_size(), 0xEE),
            std::vector<uint8_t>(b.input(), b.input() + b.input_size()));
}

TEST(StandinRun, ALayoutThatDoesNotFitItsMemoryFailsTheRun) {
  ModelDescription desc = rknn_standin::valid_model(4, 4, 0, 2, 2);
  // Only the dimension changes; the sizes in the record still describe four rows. The binding is
  // therefore accepted, and the mismatch, 5 * 4 * 3 = 60 bytes against 48, comes out when the
  // model runs.
  desc.input.dims[1] = 5;  // one row more than the memory holds
  Bound b(desc);
  ASSERT_TRUE(b.bound());
  std::memset(b.output(), 0x33, 4);
  EXPECT_EQ(-1, rknn_run(b.context(), nullptr));
  // The output still holds its fill, so the run has to check the layout before it writes anything.
  EXPECT_EQ(std::vector<uint8_t>(4, 0x33), b.output_bytes());
}

// ------------------------------------------------- failures and memories

TEST(StandinCalls, AFailureStartsAtItsOccurrenceAndStays) {
  ModelDescription desc = rknn_standin::valid_model(2, 2, 0, 2, 2);
  desc.failure = {FailPoint::kRun, 2, FailKind::kErrorCode, -9};
  Bound b(desc);
  ASSERT_TRUE(b.bound());
  EXPECT_EQ(0, rknn_run(b.context(), nullptr));
  EXPECT_EQ(-9, rknn_run(b.context(), nullptr));
  // The third run shows that the failure persists: the occurrence marks where failing starts, not
  // a single call that fails.
  EXPECT_EQ(-9, rknn_run(b.context(), nullptr));
}

TEST(StandinCalls, MemoriesAreSizedAsTheImageSays) {
  const uint32_t memories_before = rknn_standin_live_memories();
  ModelDescription desc = rknn_standin::valid_model(2, 2, 0, 2, 2);
  // 50 asked minus 100 would be -50. The size must stop at 0 and not wrap to a huge unsigned
  // number, and the memory must still have an address.
  desc.first_memory = {MemorySize::kAskedPlus, -100};
  desc.later_memory = {MemorySize::kFixed, 10};
  const std::vector<uint8_t> image = rknn_standin::build_model_image(desc);
  rknn_context context = 0;
  ASSERT_EQ(0, rknn_init(&context, const_cast<uint8_t*>(image.data()),
                         static_cast<uint32_t>(image.size()), 0, nullptr));
  rknn_tensor_mem* first = rknn_create_mem(context, 50);
  rknn_tensor_mem* second = rknn_create_mem(context, 50);
  // A fixed size ignores the request altogether, so asking for 0 bytes still yields 10.
  rknn_tensor_mem* third = rknn_create_mem(context, 0);  // later memories: fixed 10 bytes
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  ASSERT_NE(nullptr, third);
  EXPECT_EQ(0u, first->size);
  EXPECT_NE(nullptr, first->virt_addr);
  EXPECT_EQ(10u, second->size);
  EXPECT_EQ(10u, third->size);
  for (rknn_tensor_mem* mem : {first, second, third}) EXPECT_EQ(0, rknn_destroy_mem(context, mem));
  EXPECT_EQ(0, rknn_destroy(context));

  // A new context starts counting its memories afresh, so the next create is a first memory again
  // and takes the size asked. One byte over 64 MiB must give null and, as the final count shows,
  // leave nothing alive.
  desc.first_memory = {MemorySize::kAsAsked, 0};
  const std::vector<uint8_t> plain = rknn_standin::build_model_image(desc);
  ASSERT_EQ(0, rknn_init(&context, const_cast<uint8_t*>(plain.data()),
                         static_cast<uint32_t>(plain.size()), 0, nullptr));
  EXPECT_EQ(nullptr, rknn_create_mem(context, (64u << 20) + 1));
  EXPECT_EQ(0, rknn_destroy(context));
  EXPECT_EQ(memories_before, rknn_standin_live_memories());
}

TEST(StandinCalls, AMemoryWithoutAddressIsAliveButCannotBeBound) {
  const uint32_t memories_before = rknn_standin_live_memories();
  ModelDescription desc = rknn_standin::valid_model(2, 2, 0, 2, 2);
  // This failure returns a memory record whose address is null, unlike a create that returns null.
  // The record counts as alive, so the caller still has to destroy it.
  desc.failure = {FailPoint::kCreateMem, 1, FailKind::kNullVirtAddr, -1};
  const std::vector<uint8_t> image = rknn_standin::build_model_image(desc);
  rknn_context context = 0;
  ASSERT_EQ(0, rknn_init(&context, const_cast<uint8_t*>(image.data()),
                         static_cast<uint32_t>(image.size()), 0, nullptr));
  rknn_tensor_mem* mem = rknn_create_mem(context, 12);
  ASSERT_NE(nullptr, mem);
  EXPECT_EQ(nullptr, mem->virt_addr);
  EXPECT_EQ(memories_before + 1, rknn_standin_live_memories());
  // The record agrees with the model and the 12 bytes asked are 2 * 2 * 3, so the missing address
  // is what remains to explain the refusal.
  rknn_tensor_attr attr = rknn_standin::to_attr(desc.input);
  EXPECT_NE(0, rknn_set_io_mem(context, mem, &attr));
  EXPECT_EQ(0, rknn_destroy_mem(context, mem));
  EXPECT_EQ(0, rknn_destroy(context));
  EXPECT_EQ(memories_before, rknn_standin_live_memories());
}

// A host that binds a record other than the one the query reported, in a
// field the runtime owns, is refused and nothing is bound; the fields a host
// sets (type, fmt, pass_through, as the session does for its input) are
// taken. So a host that misreads the quantisation or the layout is caught at
// the binding, not served with its own copy.
TEST(StandinCalls, ABindingWithAnotherRecordThanTheQueryIsRefused) {
  using Change = std::function<void(rknn_tensor_attr&)>;
  // The expected result serves twice: for the binding of the changed record and for the run that
  // follows.
  struct Case {
    const char* name;
    bool output;  // the output's record changed, else the input's
    Change change;
    int32_t result;
  };
  const Case cases[] = {
      {"as queried", true, [](rknn_tensor_attr&) {}, 0},
      {"input type uint8, pass_through 0", false,
       [](rknn_tensor_attr& a) {
         a.type = RKNN_TENSOR_UINT8;
         a.pass_through = 0;
       },
       0},
      {"output fmt and pass_through", true,
       [](rknn_tensor_attr& a) {
         std::memset(&a.fmt, 0, sizeof a.fmt);
         a.pass_through = 1;
       },
       0},
      {"output zp", true, [](rknn_tensor_attr& a) { a.zp += 1; }, -1},
      {"output scale", true, [](rknn_tensor_attr& a) { a.scale *= 2.0f; }, -1},
      {"output qnt_type", true, [](rknn_tensor_attr& a) { std::memset(&a.qnt_type, 0, 4); }, -1},
      {"output fl", true, [](rknn_tensor_attr& a) { a.fl = 1; }, -1},
      {"output w_stride", true, [](rknn_tensor_attr& a) { a.w_stride = 0; }, -1},
      {"input w_stride", false, [](rknn_tensor_attr& a) { a.w_stride += 1; }, -1},
      {"input size_with_stride", false, [](rknn_tensor_attr& a) { a.size_with_stride -= 3; }, -1},
      {"input h_stride", false, [](rknn_tensor_attr& a) { a.h_stride = 2; }, -1},
      {"input dims[1]", false, [](rknn_tensor_attr& a) { a.dims[1] -= 1; }, -1},
      {"input dims[15]", false, [](rknn_tensor_attr& a) { a.dims[15] = 1; }, -1},
      {"input n_dims", false, [](rknn_tensor_attr& a) { a.n_dims = 3; }, -1},
      {"input n_elems", false, [](rknn_tensor_attr& a) { a.n_elems += 1; }, -1},
      {"input size", false, [](rknn_tensor_attr& a) { a.size += 1; }, -1},
      {"input index", false, [](rknn_tensor_attr& a) { a.index = 1; }, -1},
  };
  ModelDescription desc = rknn_standin::valid_model(4, 2, 5, 2, 1);
  // This is the packed size, 4 * 2 * 3. Padded rows take 5 * 2 * 3 = 30 bytes, so the two size
  // fields differ and one cannot stand in for the other.
  desc.input.size = 24;
  // With this scale and zero point, p = 1 gives -100 + 128 = 28, well inside int8. A value clamped
  // at 127 could not show which quantisation was used.
  desc.output.scale = 1.0f / 128;
  desc.output.zp = -100;
  desc.run.mode = RunMode::kColour;
  for (uint32_t& channel : desc.run.colour) channel = 64;
  const std::vector<uint8_t> image = rknn_standin::build_model_image(desc);
  const uint32_t memories_before = rknn_standin_live_memories();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rknn_context context = 0;
    ASSERT_EQ(0, rknn_init(&context, const_cast<uint8_t*>(image.data()),
                           static_cast<uint32_t>(image.size()), 0, nullptr));
    rknn_tensor_attr input{}, output{};
    ASSERT_EQ(0, rknn_query(context, RKNN_QUERY_NATIVE_INPUT_ATTR, &input, sizeof input));
    ASSERT_EQ(0, rknn_query(context, RKNN_QUERY_NATIVE_NHWC_OUTPUT_ATTR, &output, sizeof output));
    // The 64 spare bytes keep a memory that is too small from being the cause of a refusal, so the
    // comparison of the records is what gets tested.
    rknn_tensor_mem* input_mem = rknn_create_mem(context, input.size_with_stride + 64);
    rknn_tensor_mem* output_mem = rknn_create_mem(context, output.size_with_stride + 64);
    ASSERT_NE(nullptr, input_mem);
    ASSERT_NE(nullptr, output_mem);
    c.change(c.output ? output : input);
    const int32_t input_result = rknn_set_io_mem(context, input_mem, &input);
    const int32_t output_result = rknn_set_io_mem(context, output_mem, &output);
    EXPECT_EQ(c.result, c.output ? output_result : input_result);
    // The record left unchanged must still bind, so refusing one tensor does not affect the other.
    EXPECT_EQ(0, c.output ? input_result : output_result);
    // A refused binding leaves the tensor unbound: the run is refused too.
    // An accepted one runs with the model's own quantisation: pixels of the
    // reference colour are probability 1, 128 steps of 1/128 above the zero
    // point.
    std::memset(input_mem->virt_addr, 64, input_mem->size);
    EXPECT_EQ(c.result, rknn_run(context, nullptr));
    if (c.result == 0) {
      EXPECT_EQ(28, static_cast<int8_t*>(output_mem->virt_addr)[0]);
    }
    EXPECT_EQ(0, rknn_destroy_mem(context, input_mem));
    EXPECT_EQ(0, rknn_destroy_mem(context, output_mem));
    EXPECT_EQ(0, rknn_destroy(context));
  }
  EXPECT_EQ(memories_before, rknn_standin_live_memories());
}

// The session tests count on this: a wrong release order shows as a live
// memory.
TEST(StandinCalls, AMemoryOutlivingItsContextStaysAlive) {
  const uint32_t memories_before = rknn_standin_live_memories();
  const std::vector<uint8_t> image =
      rknn_standin::build_model_image(rknn_standin::valid_model(2, 2, 0, 2, 2));
  rknn_context context = 0;
  ASSERT_EQ(0, rknn_init(&context, const_cast<uint8_t*>(image.data()),
                         static_cast<uint32_t>(image.size()), 0, nullptr));
  rknn_tensor_mem* mem = rknn_create_mem(context, 12);
  ASSERT_NE(nullptr, mem);
  // Destroying the context succeeds even with a memory outstanding, so a wrong order does not show
  // here but in the next call and in the count.
  EXPECT_EQ(0, rknn_destroy(context));
  EXPECT_NE(0, rknn_destroy_mem(context, mem));
  // The count stays one higher after this test, which is why other tests measure memories against
  // a baseline and not against zero.
  EXPECT_EQ(memories_before + 1, rknn_standin_live_memories());
}

}  // namespace
