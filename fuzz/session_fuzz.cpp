// A whole session on the stand-in runtime: open with a fuzzed model image
// and open call, a few frames with fuzzed camera geometry, then close.
//
// Oracles: the open result follows from the tensor contract and from what
// the image tells the runtime to do (session_contract); a refused open makes
// no runtime call, and a failed one leaves nothing of the runtime alive. For
// each frame the input memory that the run saw must be the reference RGB
// image laid out at the input stride with every other byte 0, and the camera
// buffers must equal the reference dequantisation and mapping of the output
// memory that the run left, with the failure latch and the zeroing rules of
// a frame. Close releases everything.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "guarded_buffer.h"
#include "model_draw.h"
#include "oracle_check.h"
#include "reference_pixels.h"
#include "rknn_standin_trace.h"
#include "segrun.h"
#include "session_contract.h"

namespace {

constexpr uint32_t kCameraBudget = 1u << 17;  // bytes of a frame, and of each camera buffer

// The null choice is part of the camera, so frames that reuse a camera also repeat its missing
// argument.
struct Camera {
  uint32_t width = 0, height = 0, row_stride = 0, nv12_size = 0, capacity = 0;
  uint8_t nulls = 0;
};

Camera draw_camera(FuzzedDataProvider& in) {
  Camera c;
  c.width = nailfuzz::draw_size(in, 48, NAIL_GRID_MAX_SIDE,
                                {2, NAIL_GRID_MAX_SIDE, 0, 1, 3, NAIL_GRID_MAX_SIDE + 1});
  c.height = nailfuzz::draw_size(in, 48, NAIL_GRID_MAX_SIDE,
                                 {2, NAIL_GRID_MAX_SIDE, 0, 1, 3, NAIL_GRID_MAX_SIDE + 1});
  // Seven times in eight an odd side is rounded up, so 1 becomes 2 and 3 becomes 4; only the
  // remaining draw lets odd sides through.
  if (in.ConsumeIntegralInRange<uint32_t>(0, 7) != 7) {  // mostly the even sizes NV12 needs
    c.width += c.width & 1u;
    c.height += c.height & 1u;
  }
  c.row_stride = c.width;
  switch (in.ConsumeIntegralInRange<uint32_t>(0, 15)) {
    // For a width of 0 this wraps to the largest 32-bit value, which the 64-bit arithmetic below
    // has to cope with.
    case 12: c.row_stride = c.width - 1; break;
    case 13: c.row_stride = NAIL_NV12_MAX_ROW_STRIDE + 1; break;
    case 14:
    case 15: c.row_stride = c.width + in.ConsumeIntegralInRange<uint32_t>(1, 40); break;
    default: break;
  }
  // An NV12 frame takes one and a half strides per row, so a stride of 64 counts as 97 bytes here,
  // rounded up. The second limit is for the camera buffers, which take one byte per pixel whatever
  // the stride.
  c.height = nailfuzz::fit_budget(c.row_stride * 3 / 2 + 1, c.height, kCameraBudget);
  c.height = nailfuzz::fit_budget(c.width, c.height, kCameraBudget);
  // Computed in 64 bits because a huge stride would overflow 32. A frame of more than twice the
  // budget is not built; its length is drawn around 64 instead.
  const uint64_t luma = uint64_t{c.row_stride} * c.height;
  const uint64_t frame = luma + luma / 2;
  c.nv12_size =
      nailfuzz::draw_length(in, frame <= 2 * kCameraBudget ? static_cast<uint32_t>(frame) : 64);
  c.capacity = nailfuzz::draw_length(in, c.width * c.height);
  c.nulls = in.ConsumeIntegral<uint8_t>();
  return c;
}

[[noreturn]] void fail(const char* what, const char* context) { nailfuzz::mismatch(what, context); }

uint32_t count_calls(const std::vector<rknn_standin_call>& calls, size_t from, uint32_t function) {
  uint32_t n = 0;
  for (size_t i = from; i < calls.size(); ++i) n += calls[i].function == function;
  return n;
}

// Calls from `from` on release runtime objects as close does: memories
// first, then the context, which is the last call.
void expect_close_order(const std::vector<rknn_standin_call>& calls, size_t from,
                        const char* context) {
  // Calls other than the two kinds of release are skipped, so the whole trace of a failed open can
  // be passed as well as the tail left by a close.
  bool context_gone = false;
  for (size_t i = from; i < calls.size(); ++i) {
    if (calls[i].function == RKNN_STANDIN_DESTROY) {
      if (context_gone) fail("context destroyed twice", context);
      context_gone = true;
    } else if (calls[i].function == RKNN_STANDIN_DESTROY_MEM && context_gone) {
      fail("tensor memory released after its context", context);
    }
  }
  // The loop sees only releases that happened. A forgotten one shows up here, as an object still
  // counted alive, and an empty trace passes if nothing was made.
  if (rknn_standin_live_contexts() != 0 || rknn_standin_live_memories() != 0)
    fail("runtime objects left alive", context);
}

// Every runtime call is made with the host's pointer holding `expected`:
// open stores the session only once it is built, close clears the pointer
// before it releases anything.
struct HandleWatch {
  // Points at the host's variable rather than copying it, so each runtime call sees its current
  // value. Null switches the watch off.
  NailSession* const* handle = nullptr;
  NailSession* expected = nullptr;
  // Stays set once raised. The callback only notes the mismatch, and the code outside tests it
  // after the library has returned.
  bool wrong = false;
};

void watch_handle(uint32_t, void* user) {
  auto* watch = static_cast<HandleWatch*>(user);
  if (watch->handle != nullptr && *watch->handle != watch->expected) watch->wrong = true;
}

bool same_attr(const rknn_tensor_attr& a, const rknn_tensor_attr& b) {
  // Compared field by field, since padding bytes and whatever follows the end of the name carry no
  // meaning. The scale is compared by its bits, so 0.0 and -0.0 count as different and a NaN
  // equals itself.
  return a.index == b.index && a.n_dims == b.n_dims &&
         std::memcmp(a.dims, b.dims, sizeof a.dims) == 0 &&
         std::strncmp(a.name, b.name, sizeof a.name) == 0 && a.n_elems == b.n_elems &&
         a.size == b.size && a.fmt == b.fmt && a.type == b.type && a.qnt_type == b.qnt_type &&
         a.fl == b.fl && a.zp == b.zp && std::memcmp(&a.scale, &b.scale, sizeof a.scale) == 0 &&
         a.w_stride == b.w_stride && a.size_with_stride == b.size_with_stride &&
         a.pass_through == b.pass_through && a.h_stride == b.h_stride;
}

// A successful open makes exactly these calls, with these arguments.
void expect_open_calls(const std::vector<rknn_standin_call>& calls,
                       const nailfuzz::OpenExpectation& e, const uint8_t* host_model,
                       uint32_t model_size, const char* context) {
  // The fixed positions are relied on below: 0 is init, 1 to 3 the queries, 4 and 5 the input and
  // output memories, 6 and 7 their bindings.
  static const uint32_t kOrder[] = {RKNN_STANDIN_INIT,       RKNN_STANDIN_QUERY,
                                    RKNN_STANDIN_QUERY,      RKNN_STANDIN_QUERY,
                                    RKNN_STANDIN_CREATE_MEM, RKNN_STANDIN_CREATE_MEM,
                                    RKNN_STANDIN_SET_IO_MEM, RKNN_STANDIN_SET_IO_MEM};
  constexpr size_t kCalls = sizeof kOrder / sizeof kOrder[0];
  // This has to come before any indexing, because the checks below read entries up to 7.
  if (calls.size() != kCalls) fail("open made other runtime calls", context);
  for (size_t i = 0; i < kCalls; ++i) {
    if (calls[i].function != kOrder[i]) fail("open made other runtime calls", context);
    if (i != 0 && calls[i].context != calls[0].context)
      fail("runtime call on another context", context);
  }
  const rknn_standin_call& init = calls[0];
  // The pointer must differ from the host's buffer, which shows that the session passed memory of
  // its own.
  if (init.flags != 0 || init.null_extension != 1 || init.size != model_size ||
      init.model == host_model)
    fail("rknn_init not given the session's own copy, its size, flags 0 and no extension", context);
  static const uint32_t kQueries[3][2] = {
      {RKNN_QUERY_IN_OUT_NUM, sizeof(rknn_input_output_num)},
      {RKNN_QUERY_NATIVE_INPUT_ATTR, sizeof(rknn_tensor_attr)},
      {RKNN_QUERY_NATIVE_NHWC_OUTPUT_ATTR, sizeof(rknn_tensor_attr)}};
  // zero_record tells that the record was cleared before the query, so nothing left over could be
  // mistaken for an answer.
  for (size_t q = 0; q < 3; ++q)
    if (calls[1 + q].command != kQueries[q][0] || calls[1 + q].size != kQueries[q][1] ||
        calls[1 + q].zero_record != 1)
      fail("queries not made in order on zero-filled records of their size", context);
  if (calls[4].size != e.model.input.size_with_stride ||
      calls[5].size != e.model.output.size_with_stride)
    fail("tensor memories not asked at the size_with_stride of their tensor", context);
  rknn_tensor_attr input = rknn_standin::to_attr(e.model.input);
  // The model may report int8 and any pass_through byte; the session has to bind the input as
  // uint8 with conversion on, keeping every other reported field.
  input.type = RKNN_TENSOR_UINT8;
  input.pass_through = 0;
  // The output record is expected exactly as reported, including the pass_through value, which is
  // drawn at random.
  const rknn_tensor_attr output = rknn_standin::to_attr(e.model.output);
  if (calls[6].memory != calls[4].memory || calls[6].bound_input != 1 ||
      !same_attr(calls[6].attr, input))
    fail("input memory not bound with the reported record as uint8, not passed through", context);
  if (calls[7].memory != calls[5].memory || calls[7].bound_input != 0 ||
      !same_attr(calls[7].attr, output))
    fail("output memory not bound with the reported record", context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The slots are static so that one set of buffers serves every input; each is placed afresh
  // before use.
  static nailfuzz::Slot model_slot(nailfuzz::room(1u << 16));
  static nailfuzz::Slot frame_slot(nailfuzz::room(2 * kCameraBudget + 128));
  static nailfuzz::Slot mask_slot(nailfuzz::room(kCameraBudget + 128));
  static nailfuzz::Slot confidence_slot(nailfuzz::room(kCameraBudget + 128));
  // Only its address is used, as a non-null handle that open must refuse and leave in place. It is
  // never used as a session.
  static int preset_target;
  FuzzedDataProvider in(data, size);
  // The trace and the counts of live objects outlast one input, so they have to start empty for
  // the checks below to hold.
  rknn_standin_trace_reset();

  const uint8_t sentinel = in.ConsumeIntegral<uint8_t>();
  const uint32_t seed = in.ConsumeIntegral<uint32_t>();
  nailfuzz::DrawnModel model = nailfuzz::draw_model(in, seed);
  const nailfuzz::OpenCall& call = model.call;

  // The model buffer holds what the call states, except for a stated size
  // that must be refused, which gets the plain image.
  const bool sized = call.model_size >= 1 && call.model_size <= (1u << 16);
  // A stated size of 0 or one far beyond the slot cannot be backed by real bytes. expect_open gets
  // no image then, since the size alone decides and it returns before reading one.
  uint8_t* model_bytes = model_slot.place(sized ? call.model_size : model.image.size(), 0, 0x3C);
  std::memcpy(model_bytes, model.image.data(), sized ? call.model_size : model.image.size());
  model_slot.seal();
  const nailfuzz::OpenExpectation expected =
      nailfuzz::expect_open(call, sized ? model_bytes : nullptr);

  char context[320];
  std::snprintf(context, sizeof context,
                "nail_session_open(%s, %s, %" PRIu32 ", %" PRIu32 ", %" PRIu32 ", %" PRIu32
                ", %" PRIu32 ")",
                call.null_handle     ? "NULL"
                : call.preset_handle ? "&set"
                                     : "&null",
                call.null_model ? "NULL" : "image", call.model_size, call.input_width,
                call.input_height, call.output_width, call.output_height);
  NailSession* session =
      call.preset_handle ? reinterpret_cast<NailSession*>(&preset_target) : nullptr;
  // The observer stays registered after this function returns, so what it points to must live on.
  // That is why the watch is static and its handle is cleared at the end.
  static HandleWatch watch;
  // While open runs, the pointer must keep the value it had before the call, either null or the
  // preset address.
  watch = HandleWatch{&session, session, false};
  rknn_standin_set_observer(watch_handle, &watch);
  const int32_t opened = nail_session_open(
      call.null_handle ? nullptr : &session, call.null_model ? nullptr : model_bytes,
      call.model_size, call.input_width, call.input_height, call.output_width, call.output_height);
  nailfuzz::expect_result(opened, expected.result, context);
  std::vector<rknn_standin_call> calls = rknn_standin::recorded_calls();
  // Refused arguments must be caught before init, so even a call that fails at once counts as an
  // error here.
  if (!expected.runtime_called && !calls.empty())
    fail("runtime called for refused arguments", context);
  if (opened != 0) {
    if (session != (call.preset_handle ? reinterpret_cast<NailSession*>(&preset_target) : nullptr))
      fail("handle changed by a failed open", context);
    // The preset address is dropped as well, so the frames below run on a null session and must
    // return -1.
    session = nullptr;
    // The trace is checked from its first call: whatever the open had built must have been
    // released, memories before their context.
    expect_close_order(calls, 0, context);
  } else if (session == nullptr) {
    fail("open succeeded without storing the session", context);
  } else {
    expect_open_calls(calls, expected, model_bytes, call.model_size, context);
  }
  if (watch.wrong) fail("host's pointer set while open was still building the session", context);
  // From now on the host's pointer should hold the session, and runs are watched against that. A
  // mismatch during the frames comes to light at the check after close.
  watch.expected = session;

  // The runtime's view of the open session.
  rknn_context runtime_context = 0;
  const rknn_tensor_mem* output_memory = nullptr;
  uint32_t made = 0;
  for (const rknn_standin_call& c : calls) {
    if (c.function == RKNN_STANDIN_INIT) runtime_context = c.context;
    // The second memory made is the output's, an order that expect_open_calls has confirmed. The
    // pointer stays null after a failed open, and is used only after a run that succeeded.
    if (c.function == RKNN_STANDIN_CREATE_MEM && made++ == 1) output_memory = c.memory;
  }

  const uint32_t W = call.input_width, H = call.input_height;
  const uint32_t w = call.output_width, h = call.output_height;
  // Mirrors the session's own latch: once a frame has given -2, later frames must not reach the
  // runtime.
  bool failed = false;
  // Counts runs that reached the runtime, not frames, because the injected failure is numbered by
  // run.
  uint32_t runs = 0;
  Camera camera = draw_camera(in);
  const uint32_t frames = in.ConsumeIntegralInRange<uint32_t>(1, 4);
  for (uint32_t f = 0; f < frames; ++f) {
    // The first frame always uses the camera drawn above. Later ones usually keep it, so a session
    // sees both repeated and changed geometry.
    if (f != 0 && in.ConsumeIntegralInRange<uint32_t>(0, 3) == 3) camera = draw_camera(in);
    const Camera& cam = camera;
    uint8_t* nv12 = frame_slot.place(cam.nv12_size, 0, 0x3C);
    // The seed moves with the frame, so output left over from the previous frame does not match by
    // accident.
    nailfuzz::fill_content(nv12, cam.nv12_size, {}, seed + f);
    frame_slot.seal();
    // Both buffers are refilled for each frame, so the sentinels show which bytes this frame
    // wrote.
    uint8_t* camera_mask = mask_slot.place(cam.capacity, sentinel, static_cast<uint8_t>(~sentinel));
    uint8_t* camera_confidence =
        confidence_slot.place(cam.capacity, static_cast<uint8_t>(sentinel ^ 3), sentinel);
    const uint32_t which_null = cam.nulls % 64;
    std::snprintf(context, sizeof context,
                  "frame %" PRIu32 " of a session (%s) with model %" PRIu32 "x%" PRIu32
                  " -> %" PRIu32 "x%" PRIu32 ": nail_session_frame(%s, %" PRIu32 ", %" PRIu32
                  ", %" PRIu32 ", %" PRIu32 ", %s, %s, %" PRIu32 ")",
                  f, session ? (failed ? "failed" : "open") : "none", W, H, w, h,
                  which_null == 1 ? "NULL" : "nv12", cam.nv12_size, cam.width, cam.height,
                  cam.row_stride, which_null == 2 ? "NULL" : "mask",
                  which_null == 3 ? "NULL" : "confidence", cam.capacity);

    // The expected camera buffers, worked out step by step as a frame goes.
    std::vector<uint8_t> want_mask(cam.capacity + 1, sentinel);
    std::vector<uint8_t> want_confidence(cam.capacity + 1, static_cast<uint8_t>(sentinel ^ 3));
    int32_t want = 0;
    bool reaches_run = false;
    std::vector<uint8_t> input_memory;
    const uint32_t pixels = cam.width * cam.height;
    // These faults leave no usable output area: the buffers must keep their sentinels and the
    // result is -1. A missing or short NV12 frame is not among them, as it is judged later and has
    // other effects.
    if (which_null == 2 || which_null == 3 || cam.width == 0 || cam.width > NAIL_GRID_MAX_SIDE ||
        cam.height == 0 || cam.height > NAIL_GRID_MAX_SIDE || pixels > cam.capacity) {
      want = -1;
    } else {
      // Once the output area is known to be good it is cleared before anything else can fail, so a
      // frame that fails later leaves zeros there. A 4 by 2 camera with capacity 10 has 8 zero
      // bytes, and the last 2 keep the sentinel.
      std::memset(want_mask.data(), 0, pixels);
      std::memset(want_confidence.data(), 0, pixels);
      // A missing session and a failed one look alike from outside: -1, cleared buffers and no
      // run.
      if (session == nullptr || failed) {
        want = -1;
      } else {
        std::vector<uint8_t> rgb(size_t{W} * H * 3 + 1);
        if (nailref::nv12_rgb(which_null == 1 ? nullptr : nv12, cam.nv12_size, cam.width,
                              cam.height, cam.row_stride, rgb.data(), W * H * 3, W, H) != 0) {
          // A bad camera frame fails the session too, though no run was made.
          want = -2;
        } else {
          reaches_run = true;
          // Row padding and any spare bytes at the end stay 0. With W = 4 and a stride of 6
          // pixels, row 1 starts at byte 18, fills 12 bytes and leaves 6 zero.
          input_memory.assign(expected.input_memory_size, 0);
          for (uint32_t r = 0; r < H; ++r)
            std::memcpy(input_memory.data() + size_t{r} * expected.input_stride * 3,
                        rgb.data() + size_t{r} * W * 3, size_t{W} * 3);
          // The counter goes up whether or not the run fails, because the runtime has been called
          // either way.
          want = nailfuzz::run_fails(expected.model, ++runs, expected.output_memory_size) ? -2 : 0;
        }
      }
    }

    const size_t calls_before = rknn_standin_trace_size();
    const int32_t got =
        nail_session_frame(session, which_null == 1 ? nullptr : nv12, cam.nv12_size, cam.width,
                           cam.height, cam.row_stride, which_null == 2 ? nullptr : camera_mask,
                           which_null == 3 ? nullptr : camera_confidence, cam.capacity);
    calls = rknn_standin::recorded_calls();
    // Two conditions are needed: the total rules out calls of other kinds, and the count shows
    // that the single call is a run. A frame that stops earlier must make none.
    if (calls.size() - calls_before != (reaches_run ? 1u : 0u) ||
        count_calls(calls, calls_before, RKNN_STANDIN_RUN) != (reaches_run ? 1u : 0u))
      fail("runtime calls of the frame are not exactly one run", context);
    if (reaches_run) {
      // Safe to take the last entry, since the check above has established that exactly one call
      // was added.
      const rknn_standin_call& run = calls.back();
      if (run.context != runtime_context || run.null_extension != 1)
        fail("run called with other arguments", context);
      // Checked for failing runs as well, because the input has to be complete before the runtime
      // is called.
      if (rknn_standin::run_input(runtime_context) != input_memory)
        fail("input memory at the run differs from the reference layout", context);
      // After a failed run the expected buffers stay as cleared, and the output memory is not
      // looked at.
      if (want == 0) {
        // The output memory as the run left it, through the reference.
        const uint32_t cells = w * h;
        std::vector<uint8_t> mask(cells), confidence(cells);
        // Read before the next frame, whose run may overwrite it. The memory is still alive
        // because the session has not been closed.
        const int8_t* output = static_cast<const int8_t*>(output_memory->virt_addr);
        if (nailref::probability_mask(output, cells, expected.model.output.zp,
                                      expected.model.output.scale, mask.data(), confidence.data(),
                                      cells) != 0) {
          // The run succeeded but its output cannot be dequantised. That counts as a session
          // failure, with the camera buffers left at zero.
          want = -2;
        } else if (nailref::mask_to_camera(mask.data(), confidence.data(), cells, w, h,
                                           want_mask.data(), want_confidence.data(), cam.capacity,
                                           cam.width, cam.height) != 0) {
          // The capacity and camera sizes were accepted above, so a refusal here means that the
          // references disagree with each other, not that the library is wrong.
          fail("reference mapping refused the reference mask", context);
        }
      }
    }
    // Only -2 latches. A frame refused with -1 for its buffers or sizes leaves the session usable
    // for the next one.
    if (want == -2) failed = true;
    nailfuzz::expect_result(got, want, context);
    // The whole capacity is compared, so writes past the image are caught along with wrong pixels.
    nailfuzz::expect_bytes("camera_mask", mask_slot, want_mask.data(), context);
    nailfuzz::expect_bytes("camera_confidence", confidence_slot, want_confidence.data(), context);
  }

  // Close, then close again through the same handle and through none.
  std::snprintf(context, sizeof context, "nail_session_close after %" PRIu32 " frames", frames);
  const size_t calls_before = rknn_standin_trace_size();
  // After a failed open there is nothing to close, and only the two empty closes further down are
  // exercised.
  if (session != nullptr) {
    // Set before the call because close has to clear the host's pointer first; any release made
    // while it still holds the session raises the flag.
    watch.expected = nullptr;
    nail_session_close(&session);
    if (session != nullptr) fail("handle not cleared by close", context);
    if (watch.wrong) fail("runtime released before the host's pointer was cleared", context);
  }
  calls = rknn_standin::recorded_calls();
  // Runs without a session too: the tail of the trace is then empty, but the counts of live
  // objects are tested again.
  expect_close_order(calls, calls_before, context);
  nail_session_close(&session);
  nail_session_close(nullptr);
  // The handle is null by now, so both extra closes must return without a runtime call.
  if (rknn_standin_trace_size() != calls.size())
    fail("closing nothing called the runtime", context);
  watch.handle = nullptr;  // `session` goes out of scope
  return 0;
}
