// Opening and closing a session: argument checks, the tensor contract, the
// calls made to the runtime and the release of everything on every path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "session_support.h"

namespace {

using rknn_standin::FailKind;
using rknn_standin::FailPoint;
using rknn_standin::MemorySize;
using rknn_standin::ModelDescription;
using sessiontest::calls_of;
using sessiontest::expect_released_in_close_order;
using sessiontest::Geometry;

// Not square, padded rows, so swapped or mixed-up sizes show.
constexpr Geometry kGeometry = {64, 48, 64, 20, 14, 24, 10, 7};

// The trace is cleared before a test starts, so call counts begin at zero. TearDown closes
// whatever session_ still holds, which matters when a failed ASSERT leaves a test early; after a
// normal close the handle is null and the extra close does nothing.
class SessionOpen : public ::testing::Test {
 protected:
  void SetUp() override { rknn_standin_trace_reset(); }
  void TearDown() override { nail_session_close(&session_); }
  NailSession* session_ = nullptr;
};

// --------------------------------------------------------------- arguments

struct ArgumentCase {
  const char* name;
  bool null_handle;
  // When set, the handle passed in already holds a non-null pointer, which open must refuse
  // without overwriting it.
  bool handle_set;
  bool null_model;
  // Signed and 64 bits wide so that -1 can sit beside byte counts that open takes as uint32_t.
  int64_t model_size;  // -1: the image's own size
  uint32_t sizes[4];   // input width, input height, output width, output height
};

// Each row breaks one argument and keeps the others valid, so a -1 can be put down to that
// argument. Bad arguments give -1, while a model that breaks the contract or a runtime call that
// fails gives -2.
TEST_F(SessionOpen, RefusesBadArgumentsBeforeAnyAllocationOrRuntimeCall) {
  const ArgumentCase cases[] = {
      {"null handle", true, false, false, -1, {20, 14, 10, 7}},
      {"handle already set", false, true, false, -1, {20, 14, 10, 7}},
      {"null model", false, false, true, -1, {20, 14, 10, 7}},
      {"model size 0", false, false, false, 0, {20, 14, 10, 7}},
      {"model size 16 MiB + 1", false, false, false, NAIL_MODEL_MAX_BYTES + 1, {20, 14, 10, 7}},
      {"input width 0", false, false, false, -1, {0, 14, 10, 7}},
      {"input width 1025", false, false, false, -1, {NAIL_MODEL_MAX_SIDE + 1, 14, 10, 7}},
      {"input height 0", false, false, false, -1, {20, 0, 10, 7}},
      {"input height 1025", false, false, false, -1, {20, NAIL_MODEL_MAX_SIDE + 1, 10, 7}},
      {"output width 0", false, false, false, -1, {20, 14, 0, 7}},
      {"output width 1025", false, false, false, -1, {20, 14, NAIL_MODEL_MAX_SIDE + 1, 7}},
      {"output height 0", false, false, false, -1, {20, 14, 10, 0}},
      {"output height 1025", false, false, false, -1, {20, 14, 10, NAIL_MODEL_MAX_SIDE + 1}},
  };
  // One valid image serves all rows. A row that overrides the size still passes this same buffer,
  // so the limit has to be enforced from the number alone, before any bytes are read.
  const std::vector<uint8_t> image =
      rknn_standin::build_model_image(sessiontest::model_for(kGeometry));
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.name);
    rknn_standin_trace_reset();
    // The address of this int is a non-null handle value that is not a session. Open may compare
    // it with null but must not follow it.
    int marker = 0;
    NailSession* const preset = c.handle_set ? reinterpret_cast<NailSession*>(&marker) : nullptr;
    NailSession* handle = preset;
    const uint32_t model_size =
        static_cast<uint32_t>(c.model_size < 0 ? int64_t(image.size()) : c.model_size);
    EXPECT_EQ(-1, nail_session_open(c.null_handle ? nullptr : &handle,
                                    c.null_model ? nullptr : image.data(), model_size, c.sizes[0],
                                    c.sizes[1], c.sizes[2], c.sizes[3]));
    // A refusal leaves the caller's variable as it was: null stays null, and the preset address
    // survives in the row that sets it. In the null handle row the variable is never passed, so
    // this holds trivially there.
    EXPECT_EQ(preset, handle);
    EXPECT_EQ(0u, rknn_standin_trace_size());
  }
}

// The counterpart of the refusals: 0 and 1025 are rejected as sides, so 1 and 1024 have to be
// accepted.
TEST_F(SessionOpen, AcceptsTheEndsOfEveryArgumentRange) {
  // Sides of 1, and sides of 1024 with a model image of exactly 16 MiB.
  for (uint32_t side : {1u, uint32_t{NAIL_MODEL_MAX_SIDE}}) {
    SCOPED_TRACE(side);
    rknn_standin_trace_reset();
    // The third argument is the input row stride. With 0 the rows are unpadded, so a side of 1024
    // needs 1024 * 1024 * 3 = 3145728 input bytes, which stays under the 8 MiB input limit.
    ModelDescription desc = rknn_standin::valid_model(side, side, 0, side, side);
    // The payload fills what the fixed part of the image leaves over, so the total lands on the
    // limit itself and one more byte would be refused.
    if (side == NAIL_MODEL_MAX_SIDE)
      desc.payload.resize(NAIL_MODEL_MAX_BYTES - rknn_standin::kImageFixedBytes, 0x5A);
    const std::vector<uint8_t> image = rknn_standin::build_model_image(desc);
    EXPECT_EQ(0, nail_session_open(&session_, image.data(), static_cast<uint32_t>(image.size()),
                                   side, side, side, side));
    EXPECT_NE(nullptr, session_);
    // Closing comes before the trace check, because that check wants the releases at the end of
    // the trace and nothing left alive. It also nulls the handle, without which the next round's
    // open would return -1.
    nail_session_close(&session_);
    expect_released_in_close_order(rknn_standin::recorded_calls());
  }
}

// ---------------------------------------------------------------- contract

struct ContractCase {
  const char* name;
  // Edits a fresh valid description before the image is built from it, so the session meets the
  // change through what the runtime reports.
  std::function<void(ModelDescription&)> change;
  int32_t expected;
};

// Each row starts from the same valid model and changes one property, plus the byte size where a
// new stride requires it. Limits are tested from both sides, for example output zp -129 and 128
// refused, -128 and 127 accepted.
TEST_F(SessionOpen, ChecksEveryRowOfTheTensorContract) {
  const Geometry g = kGeometry;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 14 rows. The stride rows use it to recompute size_with_stride as rows * stride * 3, so that
  // the size agrees with the stride under test.
  const uint32_t rows = g.input_height;
  const ContractCase cases[] = {
      {"two inputs", [](ModelDescription& s) { s.n_input = 2; }, -2},
      {"two outputs", [](ModelDescription& s) { s.n_output = 2; }, -2},
      {"no input", [](ModelDescription& s) { s.n_input = 0; }, -2},
      {"input n_dims 3", [](ModelDescription& s) { s.input.n_dims = 3; }, -2},
      {"input dims[0] 2", [](ModelDescription& s) { s.input.dims[0] = 2; }, -2},
      {"input dims[1] off", [](ModelDescription& s) { s.input.dims[1] += 1; }, -2},
      {"input dims[2] off", [](ModelDescription& s) { s.input.dims[2] += 1; }, -2},
      {"input dims[3] 4", [](ModelDescription& s) { s.input.dims[3] = 4; }, -2},
      {"input fmt 0", [](ModelDescription& s) { s.input.fmt = 0; }, -2},
      {"input n_elems off", [](ModelDescription& s) { s.input.n_elems += 1; }, -2},
      {"output n_dims 3", [](ModelDescription& s) { s.output.n_dims = 3; }, -2},
      {"output dims[0] 2", [](ModelDescription& s) { s.output.dims[0] = 2; }, -2},
      {"output dims[1] off", [](ModelDescription& s) { s.output.dims[1] -= 1; }, -2},
      {"output dims[2] off", [](ModelDescription& s) { s.output.dims[2] -= 1; }, -2},
      {"output dims[3] 2", [](ModelDescription& s) { s.output.dims[3] = 2; }, -2},
      {"output fmt 0", [](ModelDescription& s) { s.output.fmt = 0; }, -2},
      {"output n_elems off", [](ModelDescription& s) { s.output.n_elems -= 1; }, -2},
      {"input type int8", [](ModelDescription& s) { s.input.type = RKNN_TENSOR_INT8; }, 0},
      {"input type uint8", [](ModelDescription& s) { s.input.type = RKNN_TENSOR_UINT8; }, 0},
      {"input type 0", [](ModelDescription& s) { s.input.type = 0; }, -2},
      {"input type 4", [](ModelDescription& s) { s.input.type = 4; }, -2},
      {"output type uint8", [](ModelDescription& s) { s.output.type = RKNN_TENSOR_UINT8; }, -2},
      {"output qnt_type 0", [](ModelDescription& s) { s.output.qnt_type = 0; }, -2},
      {"output scale 0", [](ModelDescription& s) { s.output.scale = 0.0f; }, -2},
      {"output scale -0", [](ModelDescription& s) { s.output.scale = -0.0f; }, -2},
      {"output scale negative", [](ModelDescription& s) { s.output.scale = -1.0f / 256; }, -2},
      {"output scale infinite", [inf](ModelDescription& s) { s.output.scale = inf; }, -2},
      {"output scale NaN", [nan](ModelDescription& s) { s.output.scale = nan; }, -2},
      {"output scale smallest",
       [](ModelDescription& s) { s.output.scale = std::numeric_limits<float>::denorm_min(); }, 0},
      {"output zp -129", [](ModelDescription& s) { s.output.zp = -129; }, -2},
      {"output zp -128", [](ModelDescription& s) { s.output.zp = -128; }, 0},
      {"output zp 127", [](ModelDescription& s) { s.output.zp = 127; }, 0},
      {"output zp 128", [](ModelDescription& s) { s.output.zp = 128; }, -2},
      {"input w_stride 0",
       [rows](ModelDescription& s) {
         // A stride of 0 stands for unpadded rows, so the size must shrink along with it: 14 * 20
         // * 3 = 840 bytes, the same as in the next row, where the stride is given as 20.
         s.input.w_stride = 0;
         s.input.size_with_stride = rows * 20 * 3;
       },
       0},
      {"input w_stride = width",
       [rows](ModelDescription& s) {
         s.input.w_stride = 20;
         s.input.size_with_stride = rows * 20 * 3;
       },
       0},
      {"input w_stride width-1", [](ModelDescription& s) { s.input.w_stride = 19; }, -2},
      {"input w_stride 4096",
       [rows](ModelDescription& s) {
         // The widest stride accepted. The buffer becomes 14 * 4096 * 3 = 172032 bytes, far below
         // the 8 MiB limit, so the stride limit is tested apart from the size limit.
         s.input.w_stride = NAIL_MODEL_MAX_INPUT_STRIDE;
         s.input.size_with_stride = rows * NAIL_MODEL_MAX_INPUT_STRIDE * 3;
       },
       0},
      {"input w_stride 4097",
       [rows](ModelDescription& s) {
         // The size is raised to match, 14 * 4097 * 3 = 172074 bytes, so neither a short buffer
         // nor the size limit can explain the refusal. It has to come from the stride.
         s.input.w_stride = NAIL_MODEL_MAX_INPUT_STRIDE + 1;
         s.input.size_with_stride = rows * (NAIL_MODEL_MAX_INPUT_STRIDE + 1) * 3;
       },
       -2},
      {"input h_stride set", [rows](ModelDescription& s) { s.input.h_stride = rows; }, -2},
      {"output w_stride 0", [](ModelDescription& s) { s.output.w_stride = 0; }, 0},
      {"output w_stride width+1", [](ModelDescription& s) { s.output.w_stride = 11; }, -2},
      {"output w_stride width-1", [](ModelDescription& s) { s.output.w_stride = 9; }, -2},
      {"output h_stride set", [](ModelDescription& s) { s.output.h_stride = 7; }, -2},
      {"output size_with_stride +1", [](ModelDescription& s) { s.output.size_with_stride += 1; },
       -2},
      {"output size_with_stride -1", [](ModelDescription& s) { s.output.size_with_stride -= 1; },
       -2},
      {"input size_with_stride -1", [](ModelDescription& s) { s.input.size_with_stride -= 1; }, -2},
      {"input size_with_stride 8 MiB",
       [](ModelDescription& s) { s.input.size_with_stride = NAIL_MODEL_MAX_INPUT_BYTES; }, 0},
      {"input size_with_stride 8 MiB + 1",
       [](ModelDescription& s) { s.input.size_with_stride = NAIL_MODEL_MAX_INPUT_BYTES + 1; }, -2},
      {"unchecked fields",
       [](ModelDescription& s) {
         // Odd values in these fields must not make open fail. The input's scale and qnt_type are
         // ignored even though the output's are checked, and a reported pass_through of 1 still
         // ends up bound as 0, as the assertions after the open confirm.
         s.input.index = 3;
         s.input.name = "pixels";
         s.input.size = 0;
         s.input.fl = -5;
         s.input.pass_through = 1;
         s.input.zp = 99;
         s.input.scale = -2.0f;
         s.input.qnt_type = 0;
         s.output.index = 7;
         s.output.name = "nails";
         s.output.size = 1;
         s.output.fl = 4;
         s.output.pass_through = 1;
       },
       0},
  };
  for (const ContractCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The release check below takes the trace to hold a single session, so the calls of the
    // previous row must be gone.
    rknn_standin_trace_reset();
    ModelDescription desc = sessiontest::model_for(g);
    c.change(desc);
    // ASSERT rather than EXPECT, because a row with the wrong outcome could leave a live session
    // in session_, and later rows would then fail with -1 for an unrelated reason.
    ASSERT_EQ(c.expected, sessiontest::open_session(&session_, desc, g));
    if (c.expected == 0) {
      ASSERT_NE(nullptr, session_);
      // A successful open binds two memories, the input first. The input is bound as uint8 without
      // pass-through in every accepted row, including the one whose model reports int8.
      const auto bindings = calls_of(rknn_standin::recorded_calls(), RKNN_STANDIN_SET_IO_MEM);
      ASSERT_EQ(2u, bindings.size());
      EXPECT_EQ(1u, bindings[0].bound_input);
      EXPECT_EQ(RKNN_TENSOR_UINT8, bindings[0].attr.type);
      EXPECT_EQ(0u, bindings[0].attr.pass_through);
      nail_session_close(&session_);
    } else {
      EXPECT_EQ(nullptr, session_);
    }
    // Runs for both outcomes. In an accepted row the releases come from the close just above; in a
    // refused row open itself must have made them before returning -2.
    expect_released_in_close_order(rknn_standin::recorded_calls());
  }
}

// Width and height are swapped, first for the input (14x20 against 20x14), then for the output
// (7x10 against 10x7). All four numbers are in range, so the refusal is -2 from the comparison
// with the model and not -1 from the argument check.
TEST_F(SessionOpen, RefusesSizesThatDoNotMatchTheModel) {
  const Geometry g = kGeometry;
  const std::vector<uint8_t> image = rknn_standin::build_model_image(sessiontest::model_for(g));
  const uint32_t size = static_cast<uint32_t>(image.size());
  EXPECT_EQ(-2, nail_session_open(&session_, image.data(), size, g.input_height, g.input_width,
                                  g.output_width, g.output_height));
  // This call depends on the previous one leaving session_ null. A handle that was set would be
  // refused with -1 before the model was looked at.
  EXPECT_EQ(-2, nail_session_open(&session_, image.data(), size, g.input_width, g.input_height,
                                  g.output_height, g.output_width));
  EXPECT_EQ(nullptr, session_);
  EXPECT_EQ(0u, rknn_standin_live_contexts());
  EXPECT_EQ(0u, rknn_standin_live_memories());
}

// ------------------------------------------------------- calls to the runtime

// The successful sequence, each call with exactly its arguments; a model
// with an int8 input is bound as uint8 all the same.
TEST_F(SessionOpen, MakesExactlyTheRuntimeCallsOfOpen) {
  for (uint32_t input_type : {uint32_t{RKNN_TENSOR_INT8}, uint32_t{RKNN_TENSOR_UINT8}}) {
    SCOPED_TRACE(input_type);
    rknn_standin_trace_reset();
    ModelDescription desc = sessiontest::model_for(kGeometry);
    desc.input.type = input_type;
    desc.input.pass_through = 1;  // the session binds with 0 whatever is reported
    const std::vector<uint8_t> image = rknn_standin::build_model_image(desc);
    ASSERT_EQ(0, nail_session_open(&session_, image.data(), static_cast<uint32_t>(image.size()), 20,
                                   14, 10, 7));
    const auto calls = rknn_standin::recorded_calls();
    // One init, three queries, two memory creations and two bindings. The fixed indices used below
    // rely on this count, hence the ASSERT.
    ASSERT_EQ(8u, calls.size());
    const rknn_standin_call& init = calls[0];
    EXPECT_EQ(uint32_t{RKNN_STANDIN_INIT}, init.function);
    EXPECT_EQ(0u, init.flags);
    EXPECT_EQ(1u, init.null_extension);
    EXPECT_EQ(image.size(), init.size);
    EXPECT_NE(static_cast<const void*>(image.data()), init.model);  // the session's own copy
    // Taken from the init call and compared with the context of the other calls, so a call made on
    // a different context shows up.
    const rknn_context context = init.context;
    EXPECT_NE(0u, context);

    // The order matters as well as the set: tensor counts first, then the input attributes, then
    // the output attributes in their native NHWC form.
    const uint32_t commands[3] = {RKNN_QUERY_IN_OUT_NUM, RKNN_QUERY_NATIVE_INPUT_ATTR,
                                  RKNN_QUERY_NATIVE_NHWC_OUTPUT_ATTR};
    const uint32_t sizes[3] = {sizeof(rknn_input_output_num), sizeof(rknn_tensor_attr),
                               sizeof(rknn_tensor_attr)};
    for (uint32_t i = 0; i < 3; ++i) {
      const rknn_standin_call& query = calls[1 + i];
      EXPECT_EQ(uint32_t{RKNN_STANDIN_QUERY}, query.function);
      EXPECT_EQ(context, query.context);
      EXPECT_EQ(commands[i], query.command);
      EXPECT_EQ(sizes[i], query.size);
      EXPECT_EQ(1u, query.zero_record) << "query " << i;
      EXPECT_EQ(0, query.result);
    }

    const rknn_standin_call& input_mem = calls[4];
    const rknn_standin_call& output_mem = calls[5];
    EXPECT_EQ(uint32_t{RKNN_STANDIN_CREATE_MEM}, input_mem.function);
    // Memory is requested by the byte size the model reports, row padding included, and not by
    // width * height * 3.
    EXPECT_EQ(desc.input.size_with_stride, input_mem.size);
    EXPECT_EQ(uint32_t{RKNN_STANDIN_CREATE_MEM}, output_mem.function);
    EXPECT_EQ(desc.output.size_with_stride, output_mem.size);

    // The expected binding is the reported attribute with two fields replaced. Everything else
    // must reach the runtime as it was reported, which is why whole structs are compared byte by
    // byte below.
    rknn_tensor_attr bound_input = rknn_standin::to_attr(desc.input);
    bound_input.type = RKNN_TENSOR_UINT8;
    bound_input.pass_through = 0;
    const rknn_tensor_attr bound_output = rknn_standin::to_attr(desc.output);
    const rknn_standin_call& bind_input = calls[6];
    const rknn_standin_call& bind_output = calls[7];
    EXPECT_EQ(uint32_t{RKNN_STANDIN_SET_IO_MEM}, bind_input.function);
    // Ties each binding to the memory created for it; exchanging the two memories would otherwise
    // go unnoticed here.
    EXPECT_EQ(input_mem.memory, bind_input.memory);
    EXPECT_EQ(0, std::memcmp(&bound_input, &bind_input.attr, sizeof bound_input));
    EXPECT_EQ(uint32_t{RKNN_STANDIN_SET_IO_MEM}, bind_output.function);
    EXPECT_EQ(output_mem.memory, bind_output.memory);
    EXPECT_EQ(0, std::memcmp(&bound_output, &bind_output.attr, sizeof bound_output));
    for (const rknn_standin_call& call : calls) {
      EXPECT_EQ(context, call.context);
      EXPECT_EQ(0, call.result);
    }
    // The second round opens through the same handle, which has to be null again by then.
    nail_session_close(&session_);
  }
}

// One way for open to fail, or to succeed, with the length of the call prefix it must leave in the
// trace. For "bind input" that is 7: init, three queries, two creations and the failed binding,
// followed by three releases, 10 calls in all.
struct RuntimeFailure {
  const char* name;
  std::function<void(ModelDescription&)> change;
  int32_t expected;
  size_t calls_before_release;  // calls of open made before the release begins
};

// Each runtime call of open fails in turn, in every way the session must
// notice, then nothing fails and open succeeds.
TEST_F(SessionOpen, ReleasesEverythingWhenAnyRuntimeCallFails) {
  // Builds the edit that plants a failure. The occurrence counts from 1 among calls of the same
  // kind, so kCreateMem with 1 hits the input memory and with 2 the output memory. The planted
  // code is -7, yet open must report its own -2.
  auto fail = [](FailPoint point, uint32_t occurrence, FailKind kind) {
    return [=](ModelDescription& s) { s.failure = {point, occurrence, kind, -7}; };
  };
  // All failing memory rows expect 6 calls, even those where the input memory is at fault: both
  // memories are created before either is judged. A session that stopped after the first bad one
  // would show 5 and fail here.
  const RuntimeFailure cases[] = {
      {"init error", fail(FailPoint::kInit, 1, FailKind::kErrorCode), -2, 1},
      {"init stores context 0", fail(FailPoint::kInit, 1, FailKind::kZeroContext), -2, 1},
      {"init error with a context", fail(FailPoint::kInit, 1, FailKind::kErrorWithContext), -2, 1},
      {"query tensor counts", fail(FailPoint::kQueryInOutNum, 1, FailKind::kErrorCode), -2, 2},
      {"query input", fail(FailPoint::kQueryInputAttr, 1, FailKind::kErrorCode), -2, 3},
      {"query output", fail(FailPoint::kQueryOutputAttr, 1, FailKind::kErrorCode), -2, 4},
      {"input memory null", fail(FailPoint::kCreateMem, 1, FailKind::kNullMemory), -2, 6},
      {"input virt_addr null", fail(FailPoint::kCreateMem, 1, FailKind::kNullVirtAddr), -2, 6},
      {"output memory null", fail(FailPoint::kCreateMem, 2, FailKind::kNullMemory), -2, 6},
      {"output virt_addr null", fail(FailPoint::kCreateMem, 2, FailKind::kNullVirtAddr), -2, 6},
      {"input memory a byte short",
       [](ModelDescription& s) {
         // The creation itself succeeds, but the memory is one byte smaller than asked. The
         // session has to compare the size it received, since writing the full tensor would run
         // past the end.
         s.first_memory = {MemorySize::kAskedPlus, -1};
       },
       -2, 6},
      {"output memory a byte short",
       [](ModelDescription& s) {
         s.later_memory = {MemorySize::kAskedPlus, -1};
       },
       -2, 6},
      {"output memory empty",
       [](ModelDescription& s) {
         s.later_memory = {MemorySize::kFixed, 0};
       },
       -2, 6},
      {"bind input", fail(FailPoint::kSetIoMem, 1, FailKind::kErrorCode), -2, 7},
      {"bind output", fail(FailPoint::kSetIoMem, 2, FailKind::kErrorCode), -2, 8},
      {"nothing fails; memories larger than asked",
       [](ModelDescription& s) {
         // Memory beyond the requested size is fine, whether 100 bytes over the request or a flat
         // 4096, so the session must test for "at least" and not for equality.
         s.first_memory = {MemorySize::kAskedPlus, 100};
         s.later_memory = {MemorySize::kFixed, 4096};
       },
       0, 8},
  };
  // Every row is checked against a prefix of this one sequence, because a failure may cut open
  // short but must not reorder it.
  const uint32_t open_sequence[8] = {RKNN_STANDIN_INIT,       RKNN_STANDIN_QUERY,
                                     RKNN_STANDIN_QUERY,      RKNN_STANDIN_QUERY,
                                     RKNN_STANDIN_CREATE_MEM, RKNN_STANDIN_CREATE_MEM,
                                     RKNN_STANDIN_SET_IO_MEM, RKNN_STANDIN_SET_IO_MEM};
  for (const RuntimeFailure& c : cases) {
    SCOPED_TRACE(c.name);
    rknn_standin_trace_reset();
    ModelDescription desc = sessiontest::model_for(kGeometry);
    c.change(desc);
    ASSERT_EQ(c.expected, sessiontest::open_session(&session_, desc, kGeometry));
    EXPECT_EQ(c.expected == 0, session_ != nullptr);
    // Releases the session of the succeeding row, so its trace ends like the others. In the
    // failing rows the handle is null and this adds no calls.
    nail_session_close(&session_);
    const auto calls = rknn_standin::recorded_calls();
    // Keeps the loop below inside the trace and the unsigned subtraction after it from wrapping
    // around.
    ASSERT_GE(calls.size(), c.calls_before_release);
    for (size_t i = 0; i < c.calls_before_release; ++i)
      EXPECT_EQ(open_sequence[i], calls[i].function) << "call " << i;
    expect_released_in_close_order(calls);
    const size_t releases = calls.size() - c.calls_before_release;
    // Everything after the prefix must be a release, so open makes no further call once one has
    // failed. For "query input" the trace is three calls and one context release: 4 - 3 = 1.
    EXPECT_EQ(releases, calls_of(calls, RKNN_STANDIN_DESTROY_MEM).size() +
                            calls_of(calls, RKNN_STANDIN_DESTROY).size());
  }
}

// ------------------------------------------------------------------- close

struct CloseWatch {
  // Points at the caller's own variable and not at a copy of its value, so the observer sees what
  // the handle holds at the moment of each release.
  NailSession** handle;
  uint32_t releases_seen = 0;
  uint32_t releases_with_handle_set = 0;
};

// Called by the runtime with the function being invoked. Calls that release nothing are skipped,
// and user carries the CloseWatch passed at registration.
void watch_releases(uint32_t function, void* user) {
  auto* watch = static_cast<CloseWatch*>(user);
  if (function != RKNN_STANDIN_DESTROY_MEM && function != RKNN_STANDIN_DESTROY) return;
  ++watch->releases_seen;
  if (*watch->handle != nullptr) ++watch->releases_with_handle_set;
}

// Closing a null pointer or a null handle must do nothing and make no runtime call. After that a
// real session is closed twice under observation.
TEST_F(SessionOpen, CloseNullsTheHandleBeforeReleasingAndReleasesOnce) {
  nail_session_close(nullptr);
  NailSession* none = nullptr;
  nail_session_close(&none);
  EXPECT_EQ(nullptr, none);
  EXPECT_EQ(0u, rknn_standin_trace_size());

  ASSERT_EQ(0, sessiontest::open_session(&session_, sessiontest::model_for(kGeometry), kGeometry));
  CloseWatch watch{&session_};
  rknn_standin_set_observer(watch_releases, &watch);
  nail_session_close(&session_);
  // The first close has nulled the handle, so this one finds nothing to release and the count
  // below stays at 3: two memories and one context.
  nail_session_close(&session_);
  // The observer holds the address of a local variable, so it is removed before that variable goes
  // out of scope.
  rknn_standin_set_observer(nullptr, nullptr);
  EXPECT_EQ(nullptr, session_);
  EXPECT_EQ(3u, watch.releases_seen);
  EXPECT_EQ(0u, watch.releases_with_handle_set);
  expect_released_in_close_order(rknn_standin::recorded_calls());
}

// The second open must fail on the argument check alone: same pointer in the handle and still one
// live context, so nothing was replaced or created beside it. TearDown closes the first session.
TEST_F(SessionOpen, OpenRefusesALiveHandleAndLeavesThatSessionWorking) {
  ASSERT_EQ(0, sessiontest::open_session(&session_, sessiontest::model_for(kGeometry), kGeometry));
  NailSession* const first = session_;
  EXPECT_EQ(-1, sessiontest::open_session(&session_, sessiontest::model_for(kGeometry), kGeometry));
  EXPECT_EQ(first, session_);
  EXPECT_EQ(1u, rknn_standin_live_contexts());
}

}  // namespace
