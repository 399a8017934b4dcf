/* The session on the board's C library, through the stand-in runtime:
 * frames against the reference, every runtime failure at open and at run,
 * the latch after a failed frame, and the release of everything the
 * runtime handed out on every path (its call record, rknn_standin_trace.h). */
#include <rknn_standin_trace.h>
#include <segrun.h>
#include <stdint.h>

#include "board_reference.h"
#include "check.h"

/* The stand-in's FailPoint and FailKind (rknn_standin/model_image.h). */
enum {
  AT_NONE,
  AT_INIT,
  AT_QUERY_IN_OUT_NUM,
  AT_QUERY_INPUT,
  AT_QUERY_OUTPUT,
  AT_CREATE_MEM,
  AT_SET_IO_MEM,
  AT_RUN
};
enum { ERROR_CODE, ZERO_CONTEXT, ERROR_WITH_CONTEXT, NULL_MEMORY, NULL_VIRT_ADDR };

/* Not square, so swapped sizes show. */
#define CW 64
#define CH 48
/* Eight bytes of padding per row, so code that steps by the width instead of the stride reads the
   wrong pixels. The frame is then 72 * 48 * 3 / 2 = 5184 bytes. */
#define STRIDE 72
#define IW 20
#define IH 14
#define OW 10
#define OH 7
#define FRAME_BYTES (STRIDE * CH * 3 / 2)

static uint8_t image[4096];
static uint8_t frame[FRAME_BYTES];
static uint8_t camera_mask[CW * CH], camera_confidence[CW * CH];
static uint8_t want_mask[CW * CH], want_confidence[CW * CH];

/* Builds the model image for one planned failure and opens a session on it. The shared image
   buffer may be overwritten by the next call, because the session keeps its own copy of the model. */
static int32_t open_with(NailSession** session, uint32_t point, uint32_t kind, uint32_t occurrence,
                         int32_t code) {
  const uint32_t size =
      board_ref_model_image(IW, IH, OW, OH, point, kind, occurrence, code, image, sizeof image);
  CHECK(size != 0, "model image too large");
  return nail_session_open(session, image, size, IW, IH, OW, OH);
}

static void make_frame(uint32_t seed) {
  /* Setting the state from the seed makes a frame depend on its seed alone, not on earlier random
     draws. The multiplication wraps modulo 2^32, which is well defined for unsigned values. */
  random_state = seed * 2654435761u + 1;
  random_fill(frame, FRAME_BYTES);
}

static int all_zero(const uint8_t* bytes, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i)
    if (bytes[i] != 0) return 0;
  return 1;
}

static int32_t run_frame(NailSession* session) {
  /* The filler is not zero, so zeros found after a refused or failed frame were written by the
     call itself, not left over from before. */
  memset(camera_mask, 0xA5, sizeof camera_mask);
  memset(camera_confidence, 0xA5, sizeof camera_confidence);
  return nail_session_frame(session, frame, FRAME_BYTES, CW, CH, STRIDE, camera_mask,
                            camera_confidence, CW * CH);
}

/* Nothing of the runtime is alive, and the last calls released the memories
 * and the context in that order, each once and successfully. */
static void check_released(const char* what, uint32_t memories, int context_made) {
  CHECK(rknn_standin_live_contexts() == 0, "%s: a context is left", what);
  CHECK(rknn_standin_live_memories() == 0, "%s: a memory is left", what);
  const uint32_t calls = rknn_standin_trace_size();
  /* The trace must have been reset before the open under test. With two memories and a context
     this is 3, so out of 12 recorded calls, calls 9 and 10 must destroy memories and call 11 the
     context. */
  const uint32_t releases = memories + (context_made ? 1u : 0u);
  CHECK(calls >= releases, "%s: %u calls recorded", what, calls);
  /* The count is tested again here because calls - releases is unsigned: with too few calls it
     would wrap to a huge index. */
  for (uint32_t i = 0; i < releases && calls >= releases; ++i) {
    rknn_standin_call call;
    rknn_standin_trace_at(calls - releases + i, &call);
    const uint32_t function = i < memories ? RKNN_STANDIN_DESTROY_MEM : RKNN_STANDIN_DESTROY;
    CHECK(call.function == function && call.result == 0, "%s: release %u is call %u -> %d", what, i,
          call.function, call.result);
  }
}

static void check_frames(void) {
  NailSession* session = NULL;
  rknn_standin_trace_reset();
  CHECK(open_with(&session, AT_NONE, ERROR_CODE, 1, -1) == 0 && session != NULL, "open");
  /* Three different frames run on one session, so results left in its reused buffers by an earlier
     frame would show up as a difference from the reference. */
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    make_frame(seed);
    CHECK(board_ref_sample_frame(IW, IH, OW, OH, frame, FRAME_BYTES, CW, CH, STRIDE, want_mask,
                                 want_confidence) == 0,
          "reference frame");
    CHECK(run_frame(session) == 0, "frame %u", seed);
    CHECK(memcmp(camera_mask, want_mask, sizeof want_mask) == 0, "frame %u: mask differs", seed);
    CHECK(memcmp(camera_confidence, want_confidence, sizeof want_confidence) == 0,
          "frame %u: confidence differs", seed);
  }
  nail_session_close(&session);
  CHECK(session == NULL, "close leaves the handle set");
  /* The two memories are those bound to the input and the output tensor. */
  check_released("open, frames, close", 2, 1);
  nail_session_close(&session); /* a null *handle: nothing */
  nail_session_close(NULL);
}

static void check_refusals(void) {
  NailSession* session = NULL;
  rknn_standin_trace_reset();
  /* Each of these opens breaks one argument, and the refusal must come before the runtime is
     called. The image bytes therefore do not matter, and the trace must still be empty afterwards. */
  CHECK(nail_session_open(NULL, image, 100, IW, IH, OW, OH) == -1, "open with a null handle");
  CHECK(nail_session_open(&session, NULL, 100, IW, IH, OW, OH) == -1, "open with a null model");
  CHECK(nail_session_open(&session, image, 100, 0, IH, OW, OH) == -1, "open with width 0");
  CHECK(rknn_standin_trace_size() == 0, "a refused open called the runtime");
  CHECK(run_frame(NULL) == -1, "frame on a null session");
  /* The model's sizes swapped: the contract refuses it, after the runtime. */
  const uint32_t size =
      board_ref_model_image(IW, IH, OW, OH, AT_NONE, 0, 1, -1, image, sizeof image);
  /* A 20 x 14 model is opened as 14 x 20. The mismatch shows only once the runtime has reported
     the tensors, so a context exists and must be destroyed, but no memory has been created yet. */
  CHECK(nail_session_open(&session, image, size, IH, IW, OW, OH) == -2 && session == NULL,
        "open with swapped input sizes");
  check_released("swapped sizes", 0, 1);
}

static void check_open_failures(void) {
  static const struct {
    const char* name;
    uint32_t point, kind, occurrence;
    int32_t code;
    /* Counts what the runtime really handed out, since that is what must be released. A memory
       without an address still counts as 1, while a null memory counts as 0. */
    uint32_t memories_made; /* before the failure */
    /* Set even where init reports an error but stores a context: that context must be destroyed
       too. It is 0 when init stores none, and then no release call is expected. */
    int context_made;
  } cases[] = {
      {"init fails", AT_INIT, ERROR_CODE, 1, -5, 0, 0},
      {"init stores context 0", AT_INIT, ZERO_CONTEXT, 1, -1, 0, 0},
      {"init fails with a context", AT_INIT, ERROR_WITH_CONTEXT, 1, -7, 0, 1},
      {"query of the counts fails", AT_QUERY_IN_OUT_NUM, ERROR_CODE, 1, -3, 0, 1},
      {"query of the input fails", AT_QUERY_INPUT, ERROR_CODE, 1, -3, 0, 1},
      {"query of the output fails", AT_QUERY_OUTPUT, ERROR_CODE, 1, -3, 0, 1},
      {"first memory null", AT_CREATE_MEM, NULL_MEMORY, 1, -1, 0, 1},
      {"second memory null", AT_CREATE_MEM, NULL_MEMORY, 2, -1, 1, 1},
      {"first memory without address", AT_CREATE_MEM, NULL_VIRT_ADDR, 1, -1, 1, 1},
      {"second memory without address", AT_CREATE_MEM, NULL_VIRT_ADDR, 2, -1, 2, 1},
      {"input binding fails", AT_SET_IO_MEM, ERROR_CODE, 1, -4, 2, 1},
      {"output binding fails", AT_SET_IO_MEM, ERROR_CODE, 2, -4, 2, 1},
  };
  for (uint32_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    NailSession* session = NULL;
    rknn_standin_trace_reset();
    const int32_t got =
        open_with(&session, cases[i].point, cases[i].kind, cases[i].occurrence, cases[i].code);
    CHECK(got == -2 && session == NULL, "%s: open gave %d", cases[i].name, got);
    check_released(cases[i].name, cases[i].memories_made, cases[i].context_made);
  }
}

/* A failed frame fails the session for good: -2 once, then -1, buffers zeroed. */
static void check_latch(const char* name, uint32_t run_fails_at, int bad_geometry) {
  NailSession* session = NULL;
  rknn_standin_trace_reset();
  /* In the geometry case the runtime is told not to fail, so the -2 can only come from the
     conversion. */
  CHECK(open_with(&session, bad_geometry ? AT_NONE : AT_RUN, ERROR_CODE, run_fails_at, -9) == 0,
        "%s: open", name);
  make_frame(7);
  /* Frames before the planned failure must succeed: with run_fails_at 3, frames 1 and 2 pass and
     the third gives -2. With 1 the loop does nothing. */
  for (uint32_t k = 1; k < run_fails_at; ++k)
    CHECK(run_frame(session) == 0, "%s: frame %u", name, k);
  int32_t got;
  if (bad_geometry) {
    /* A stride below the width: the conversion refuses the frame. */
    memset(camera_mask, 0xA5, sizeof camera_mask);
    memset(camera_confidence, 0xA5, sizeof camera_confidence);
    /* The stride of 62 is below the width of 64. The session does not check the stride itself, so
       this is a failed stage that gives -2 and not a refused argument that gives -1. */
    got = nail_session_frame(session, frame, FRAME_BYTES, CW, CH, CW - 2, camera_mask,
                             camera_confidence, CW * CH);
  } else {
    got = run_frame(session);
  }
  CHECK(got == -2, "%s: the failing frame gave %d", name, got);
  CHECK(all_zero(camera_mask, CW * CH) && all_zero(camera_confidence, CW * CH),
        "%s: the failing frame left bytes", name);
  /* These frames have valid geometry and buffers, so -1 can only come from the failed session. A
     session that tried the failing model again would give -2 instead. */
  for (uint32_t k = 0; k < 2; ++k) {
    got = run_frame(session);
    CHECK(got == -1, "%s: a frame after the failure gave %d", name, got);
    CHECK(all_zero(camera_mask, CW * CH) && all_zero(camera_confidence, CW * CH),
          "%s: a refused frame left bytes", name);
  }
  nail_session_close(&session);
  /* A failed session still owns its runtime objects until it is closed, so both memories and the
     context must be released just as after a good run. */
  check_released(name, 2, 1);
}

int main(void) {
  check_frames();
  check_refusals();
  check_open_failures();
  check_latch("run fails at the first frame", 1, 0);
  check_latch("run fails at the third frame", 3, 0);
  check_latch("the conversion refuses a frame", 1, 1);
  return check_report("board_session");
}
