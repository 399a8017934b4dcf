/* Test-only view into the stand-in NPU runtime: every call it received, the
 * contexts and tensor memories still alive, and the input and output
 * memories of each context's last rknn_run. Not part of the platform's interface, so a
 * build against the platform's runtime has none of this.
 *
 * The record is process-wide and guarded by one mutex, as is every runtime
 * call, so sessions on several threads may run at once; the calls of all
 * threads then appear interleaved in the order the runtime served them. */
#ifndef RKNN_STANDIN_TRACE_H
#define RKNN_STANDIN_TRACE_H

#include <stdint.h>

#include "rknn_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  RKNN_STANDIN_INIT = 1,
  RKNN_STANDIN_QUERY = 2,
  RKNN_STANDIN_CREATE_MEM = 3,
  RKNN_STANDIN_SET_IO_MEM = 4,
  RKNN_STANDIN_RUN = 5,
  RKNN_STANDIN_DESTROY_MEM = 6,
  RKNN_STANDIN_DESTROY = 7
} rknn_standin_function;

/* One call as received. Fields that do not apply to the function are 0. */
typedef struct {
  uint32_t function;             /* rknn_standin_function */
  rknn_context context;          /* the context argument; init: the value stored
                                    through its first argument (0 if none) */
  uint32_t command;              /* query: the command */
  uint32_t size;                 /* init: model size; query: record size;
                                    create_mem: size asked for */
  uint32_t flags;                /* init: flags */
  uint32_t null_extension;       /* init, run: 1 when the extension record was null */
  uint32_t null_pointer;         /* 1 when init's context or model, query's info or
                                    set_io_mem's memory or record was null */
  uint32_t zero_record;          /* query: 1 when every byte of the record passed in
                                    was 0 on entry */
  const void* model;             /* init: the model pointer passed */
  const rknn_tensor_mem* memory; /* create_mem: the memory returned;
                             set_io_mem, destroy_mem: the memory passed;
                             run: the bound input memory */
  uint32_t memory_size;          /* create_mem: the memory's size; run: the bound
                                    input memory's size */
  uint32_t bound_input;          /* set_io_mem: 1 when bound as the input tensor */
  rknn_tensor_attr attr;         /* set_io_mem: a copy of the record passed */
  int32_t result;                /* the value returned; create_mem: 0 for a
                                    memory, -1 for null */
} rknn_standin_call;

/* Forgets the recorded calls and run inputs; live objects stay alive. */
void rknn_standin_trace_reset(void);
uint32_t rknn_standin_trace_size(void);
/* Copies call i (0 first); returns 0, or -1 when there is no call i. */
int32_t rknn_standin_trace_at(uint32_t i, rknn_standin_call* call);

uint32_t rknn_standin_live_contexts(void);
uint32_t rknn_standin_live_memories(void);

/* Copies up to capacity bytes of the input memory as the last rknn_run of
 * `context` saw it (context 0: the last run of any context, also one
 * destroyed since) and returns that memory's full size; 0 when no such run
 * was recorded since the last reset. */
uint32_t rknn_standin_run_input(rknn_context context, uint8_t* out, uint32_t capacity);
/* The same for the output memory as the last successful rknn_run of
 * `context` left it. */
uint32_t rknn_standin_run_output(rknn_context context, uint8_t* out, uint32_t capacity);

/* Why this thread's last rknn_init refused its model (the image's format,
 * its network's form, our checks of the network, or OpenCV's importer,
 * boiled down): copies it NUL-terminated into `out`, cut to capacity - 1
 * bytes, and returns its full length; "" and 0 after an rknn_init that
 * succeeded or before any. A host that runs on the platform's runtime too
 * looks it up at run time (dlsym(RTLD_DEFAULT, "rknn_standin_init_refusal"))
 * instead of linking it: the platform's runtime has no such call. */
uint32_t rknn_standin_init_refusal(char* out, uint32_t capacity);

/* Called at the start of every runtime call, before its work and outside the
 * runtime's lock, with the rknn_standin_function and `user`; null removes it.
 * Lets a test look at its own state (a handle, say) while a call runs. */
typedef void (*rknn_standin_observer)(uint32_t function, void* user);
void rknn_standin_set_observer(rknn_standin_observer observer, void* user);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>
#include <vector>

namespace rknn_standin {

inline std::vector<rknn_standin_call> recorded_calls() {
  std::vector<rknn_standin_call> calls(rknn_standin_trace_size());
  for (uint32_t i = 0; i < calls.size(); ++i)
    if (rknn_standin_trace_at(i, &calls[i]) != 0) calls.resize(i);
  return calls;
}

inline std::string init_refusal() {
  std::string cause(rknn_standin_init_refusal(nullptr, 0), '\0');
  std::vector<char> text(cause.size() + 1);
  rknn_standin_init_refusal(text.data(), static_cast<uint32_t>(text.size()));
  cause.assign(text.data(), cause.size());
  return cause;
}

inline std::vector<uint8_t> run_input(rknn_context context = 0) {
  std::vector<uint8_t> bytes(rknn_standin_run_input(context, nullptr, 0));
  rknn_standin_run_input(context, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return bytes;
}

inline std::vector<uint8_t> run_output_bytes(rknn_context context = 0) {
  std::vector<uint8_t> bytes(rknn_standin_run_output(context, nullptr, 0));
  rknn_standin_run_output(context, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return bytes;
}

}  // namespace rknn_standin
#endif

#endif
