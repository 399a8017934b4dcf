// The stand-in NPU runtime: the platform's seven calls, served on the CPU as
// the model image (model_image.h, FORMAT.md) declares, plus the test trace
// (rknn_standin_trace.h).
//
// All state is process-wide and every call holds one mutex while it works,
// so distinct contexts may be used from several threads at once. The state is
// never destroyed, so no call can meet it half torn down at process exit.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model_image.h"
#include "network_run.h"
#include "rknn_api.h"
#include "rknn_standin_trace.h"
#include "run_output.h"

// Every platform call here takes the same path: it tells the observer, locks, fills a trace record
// from its arguments, lets a `_locked` helper do the work, then stores the result and appends the
// record. rknn_init turns the caller's image into a Context, rknn_create_mem grants it Memories,
// rknn_set_io_mem ties one to each tensor, and rknn_run refuses until both are tied. A run keeps
// copies of the bytes it read and wrote, which the rknn_standin_ functions hand back to a test.
// Helpers that reach the State tables expect the mutex to be held already; notify alone takes it
// itself.
#define STANDIN_API extern "C" __attribute__((visibility("default")))

namespace rknn_standin {
namespace {

constexpr int kRefused = -1;  // every refusal of the runtime's own
constexpr uint8_t kMagic[4] = {'R', 'K', 'S', 'I'};

// `mem` is embedded, so the pointer the host holds points into this object and stays valid until
// the object leaves State::memories. Lookups go by that address and decisions use `buffer` and
// `size`, never the fields of `mem`.
struct Memory {
  rknn_tensor_mem mem;  // handed out; the caller may scribble on its fields
  uint8_t* buffer;      // what we free, whatever mem.virt_addr says by then
  uint32_t size;
  rknn_context owner;
};

// One tensor's current memory and record. A null `memory` means not bound, either because no
// rknn_set_io_mem has succeeded yet or because the memory was destroyed since.
struct Binding {
  const Memory* memory = nullptr;
  rknn_tensor_attr attr{};  // the model's own record, with the host's type, fmt and pass_through
};

struct Context {
  ModelDescription desc;
  const uint8_t* model;  // the caller's image: read again at every run and at destroy
  uint32_t model_size;
  // Indexed by the FailPoint's number, so every FailPoint passed to fails_here must be below 8.
  uint32_t occurrences[8] = {};  // calls so far, by FailPoint
  uint32_t memories_made = 0;
  Binding input;
  Binding output;
  std::unique_ptr<NetworkRun> network;  // kNetwork: parsed once, here at init
};

// Contexts and memories are what is alive now; the trace and the run copies are history and are
// keyed by context number, so they can still be read after that context is destroyed. `last_run`
// is 0 until a run gets as far as copying its input.
struct State {
  std::mutex mutex;
  rknn_context next_context = 1;
  std::map<rknn_context, std::unique_ptr<Context>> contexts;
  std::map<const rknn_tensor_mem*, std::unique_ptr<Memory>> memories;
  std::vector<rknn_standin_call> trace;
  std::map<rknn_context, std::vector<uint8_t>> run_inputs;
  std::map<rknn_context, std::vector<uint8_t>> run_outputs;
  rknn_context last_run = 0;
  rknn_standin_observer observer = nullptr;
  void* observer_user = nullptr;
};

State& state() {
  // A function-local static is initialised exactly once, even when several threads make their
  // first call together.
  static State* const instance = new State;
  return *instance;
}

// The pair is copied under the lock and called after it is released. The mutex is not recursive,
// so an observer called with it held would deadlock on its first call back into the runtime. It
// runs before the call does any work or leaves a trace record.
void notify(rknn_standin_function function) {
  rknn_standin_observer observer;
  void* user;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    observer = state().observer;
    user = state().observer_user;
  }
  if (observer != nullptr) observer(function, user);
}

rknn_standin_call new_call(rknn_standin_function function, rknn_context context) {
  rknn_standin_call call;
  // Clears padding and the fields a given function never sets, so an unset field reads as zero in
  // the trace.
  std::memset(&call, 0, sizeof call);
  call.function = function;
  call.context = context;
  return call;
}

Context* find_context(rknn_context context) {
  auto it = state().contexts.find(context);
  return it == state().contexts.end() ? nullptr : it->second.get();
}

// Searches by address and never reads through `mem`, so a stale or foreign pointer is simply not
// found. A memory that belongs to another context counts as not found too.
Memory* find_memory(const rknn_tensor_mem* mem, rknn_context owner) {
  auto it = state().memories.find(mem);
  if (it == state().memories.end() || it->second->owner != owner) return nullptr;
  return it->second.get();
}

// Counts this call at `point`; true when the image says it fails.
bool fails_here(Context& c, FailPoint point) {
  // Each point has its own count, which advances whether or not the image fails there. Failure
  // lasts once it starts: with an occurrence of 3, calls 1 and 2 go on and calls 3, 4 and later
  // fail.
  const uint32_t count = ++c.occurrences[static_cast<uint32_t>(point)];
  return c.desc.failure.point == point && count >= c.desc.failure.occurrence;
}

bool all_zero(const void* record, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(record);
  for (size_t i = 0; i < size; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// The image is still where rknn_init found it (its owner must keep it).
bool model_intact(const Context& c) { return std::memcmp(c.model, kMagic, sizeof kMagic) == 0; }

rknn_context register_context(std::unique_ptr<Context> c) {
  State& s = state();
  rknn_context id = s.next_context++;
  if (id == 0) id = s.next_context++;  // 0 means none; skip it after a wrap
  s.contexts[id] = std::move(c);
  return id;
}

// Why rknn_init refused an image, from what read_model_image had read of
// it when it stopped.
std::string image_refusal(const uint8_t* bytes, uint32_t size, const ModelDescription& read) {
  if (size < sizeof kMagic || std::memcmp(bytes, kMagic, sizeof kMagic) != 0)
    return "not a model image of the stand-in runtime (it does not start with RKSI)";
  // Parses the network a second time only to get the parser's own message. When both steps succeed
  // here, the cause lies elsewhere and the general text below is used.
  if (read.run.mode == RunMode::kNetwork && !read.payload.empty()) {
    OnnxGraph graph;
    NetworkShape shape;
    std::string error;
    ShapeRequest request;  // dynamic sizes take the tensor records'
    request.input_width = read.input.dims[2];
    request.input_height = read.input.dims[1];
    request_output(read.network.output_layout, read.network.output_channels, read.output.dims[1],
                   read.output.dims[2], &request);
    if (!read_onnx_graph(read.payload.data(), read.payload.size(), &graph, &error) ||
        !network_shape(graph, request, &shape, &error))
      return "its network: " + error;
  }
  return "the model image breaks its format (rknn_standin/FORMAT.md): a size, a record or a "
         "field out of range, or tensor records that do not match its network";
}

// Until register_context runs, the context belongs to the local unique_ptr, so each early return
// frees it and leaves no live context behind. `cause` is set with the refusals so that rknn_init
// can store it for the calling thread.
int init_locked(rknn_context* context, void* model, uint32_t size, std::string* cause) {
  if (context == nullptr || model == nullptr) {
    *cause = context == nullptr ? "the context pointer is null" : "the model pointer is null";
    return kRefused;
  }
  auto c = std::make_unique<Context>();
  if (!read_model_image(static_cast<const uint8_t*>(model), size, &c->desc)) {
    *cause = image_refusal(static_cast<const uint8_t*>(model), size, c->desc);
    return kRefused;
  }
  c->model = static_cast<const uint8_t*>(model);
  c->model_size = size;
  if (c->desc.run.mode == RunMode::kNetwork) {
    // Stands unless load_network puts a more specific code in its place.
    int refusal = kRefused;
    c->network = load_network(c->desc, &refusal, cause);
    if (c->network == nullptr) return refusal;
  }
  // A copy, because the kErrorWithContext case moves `c` away before it reads the code.
  const FailureDescription failure = c->desc.failure;
  if (failure.point == FailPoint::kInit) {  // every init of such an image fails
    switch (failure.kind) {
      // Reports success but hands out 0, which no registered context has; the parsed context is
      // dropped on return.
      case FailKind::kZeroContext: *context = 0; return 0;
      // The context is registered although the call reports an error, so it counts as live until
      // the host destroys it.
      case FailKind::kErrorWithContext:
        *context = register_context(std::move(c));
        *cause = "the model image says that rknn_init fails here";
        return failure.code;
      default: *cause = "the model image says that rknn_init fails here"; return failure.code;
    }
  }
  *context = register_context(std::move(c));
  return 0;
}

// The size is checked before fails_here, so a query of the wrong size does not advance the failure
// count. An index out of range is checked after it and does.
int query_locked(rknn_context context, uint32_t command, void* info, uint32_t size) {
  Context* c = find_context(context);
  if (c == nullptr || info == nullptr) return kRefused;
  if (command == RKNN_QUERY_IN_OUT_NUM) {
    if (size != sizeof(rknn_input_output_num)) return kRefused;
    if (fails_here(*c, FailPoint::kQueryInOutNum)) return c->desc.failure.code;
    rknn_input_output_num counts{c->desc.n_input, c->desc.n_output};
    std::memcpy(info, &counts, sizeof counts);
    return 0;
  }
  const bool input = command == RKNN_QUERY_NATIVE_INPUT_ATTR;
  if (!input && command != RKNN_QUERY_NATIVE_NHWC_OUTPUT_ATTR) return kRefused;
  if (size != sizeof(rknn_tensor_attr)) return kRefused;
  if (fails_here(*c, input ? FailPoint::kQueryInputAttr : FailPoint::kQueryOutputAttr))
    return c->desc.failure.code;
  uint32_t index;
  // Only the index is taken from the caller's record, and it must be read before the whole record
  // is overwritten below. memcpy also spares `info` any alignment demand.
  std::memcpy(&index, info, sizeof index);  // rknn_tensor_attr starts with index
  if (index >= (input ? c->desc.n_input : c->desc.n_output)) return kRefused;
  const rknn_tensor_attr attr = to_attr(input ? c->desc.input : c->desc.output);
  std::memcpy(info, &attr, sizeof attr);
  return 0;
}

rknn_tensor_mem* create_mem_locked(rknn_context context, uint32_t asked) {
  Context* c = find_context(context);
  if (c == nullptr) return nullptr;
  // Only the context's first request gets the first-memory policy. The counter advances even when
  // that request then fails, so a retry falls under the later policy.
  const MemoryDescription& policy =
      c->memories_made++ == 0 ? c->desc.first_memory : c->desc.later_memory;
  const bool fails = fails_here(*c, FailPoint::kCreateMem);
  if (fails && c->desc.failure.kind == FailKind::kNullMemory) return nullptr;
  // Kept in 64 bits until it has been compared with the limit; narrowing it first could let an
  // oversized grant wrap to a small one.
  const uint64_t size = granted_memory_size(policy, asked);
  if (size > kMaxMemoryBytes) return nullptr;

  auto memory = std::make_unique<Memory>();
  std::memset(&memory->mem, 0, sizeof memory->mem);
  memory->size = static_cast<uint32_t>(size);
  memory->owner = context;
  memory->buffer = nullptr;
  if (!fails) {  // the other failure kind here is kNullVirtAddr
    // calloc may return null for zero bytes, which would look like exhaustion, so an empty grant
    // still allocates one byte while `size` stays 0.
    memory->buffer = static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
    if (memory->buffer == nullptr) return nullptr;
  }
  rknn_tensor_mem& mem = memory->mem;
  mem.virt_addr = memory->buffer;
  // Made up from the number of live memories before this one is added: 0x10000000 with none,
  // 0x11000000 with one. It is 0 when there is no buffer.
  mem.phys_addr = memory->buffer == nullptr ? 0 : 0x10000000u + (state().memories.size() << 24);
  mem.fd = -1;
  mem.size = memory->size;
  mem.priv_data = memory.get();
  // Taken before the move. Moving the unique_ptr does not move the Memory it owns, so this address
  // is both the map key and the host's handle.
  rknn_tensor_mem* handed_out = &memory->mem;
  state().memories[handed_out] = std::move(memory);
  return handed_out;
}

bool names_equal(const rknn_tensor_attr& attr, const std::string& name) {
  // strnlen stops at the array's end, so a name that fills the field with no terminator is still
  // measured within bounds.
  const size_t length = strnlen(attr.name, sizeof attr.name);
  return length == name.size() && std::memcmp(attr.name, name.data(), length) == 0;
}

// Whether the host's record says what the query reported in every field the
// runtime owns: all but type, fmt and pass_through, which tell how the host
// presents its bytes. A host that changed one of the others (a misread
// quantisation, a stride of its own) is refused, not served with its copy.
bool runtime_fields_equal(const rknn_tensor_attr& given, const rknn_tensor_attr& reported) {
  const size_t name_length = strnlen(reported.name, sizeof reported.name);
  // Names are compared only up to their terminator, so bytes after it may differ. `dims` is
  // compared whole, including entries past n_dims. The scale is compared by its bits, so 0.0 and
  // -0.0 count as different.
  return given.index == reported.index && given.n_dims == reported.n_dims &&
         std::memcmp(given.dims, reported.dims, sizeof given.dims) == 0 &&
         strnlen(given.name, sizeof given.name) == name_length &&
         std::memcmp(given.name, reported.name, name_length) == 0 &&
         given.n_elems == reported.n_elems && given.size == reported.size &&
         std::memcmp(&given.qnt_type, &reported.qnt_type, sizeof given.qnt_type) == 0 &&
         given.fl == reported.fl && given.zp == reported.zp &&
         std::memcmp(&given.scale, &reported.scale, sizeof given.scale) == 0 &&
         given.w_stride == reported.w_stride &&
         given.size_with_stride == reported.size_with_stride && given.h_stride == reported.h_stride;
}

// Nothing is bound and `bound_input` is not written unless every check passes, so a refused call
// leaves an earlier binding in force. Null arguments, foreign memories and memories without a
// buffer are refused before the failure count advances.
int set_io_mem_locked(rknn_context context, rknn_tensor_mem* mem, rknn_tensor_attr* attr,
                      uint32_t* bound_input) {
  Context* c = find_context(context);
  if (c == nullptr || mem == nullptr || attr == nullptr) return kRefused;
  const Memory* memory = find_memory(mem, context);
  if (memory == nullptr || memory->buffer == nullptr) return kRefused;
  if (fails_here(*c, FailPoint::kSetIoMem)) return c->desc.failure.code;
  // The record's name tells which tensor the memory serves.
  Binding* binding = nullptr;
  const TensorDescription* tensor = nullptr;
  // The input is tried first, so if both tensors had the same name the record would bind the
  // input.
  if (names_equal(*attr, c->desc.input.name)) {
    binding = &c->input;
    tensor = &c->desc.input;
  } else if (names_equal(*attr, c->desc.output.name)) {
    binding = &c->output;
    tensor = &c->desc.output;
  }
  if (binding == nullptr) return kRefused;
  rknn_tensor_attr bound = to_attr(*tensor);
  if (!runtime_fields_equal(*attr, bound)) return kRefused;
  // The grant may differ from what the host asked for, so the granted size is tested against the
  // tensor's full size with stride.
  if (memory->size < bound.size_with_stride) return kRefused;
  // Runs read the model's own layout and quantisation, never the host's copy.
  // The enumerations may hold any number: copied, not loaded as enums.
  std::memcpy(&bound.type, &attr->type, sizeof bound.type);
  std::memcpy(&bound.fmt, &attr->fmt, sizeof bound.fmt);
  bound.pass_through = attr->pass_through;
  // Binding again replaces the earlier memory without freeing it. Nothing stops one memory from
  // serving both tensors.
  binding->memory = memory;
  binding->attr = bound;
  *bound_input = binding == &c->input ? 1u : 0u;
  return 0;
}

// The result points into the binding, so it must be the context's own Binding with a memory set;
// run_locked checks that before calling.
BoundTensor bound(Binding& binding) {
  return {binding.memory->buffer, binding.memory->size, &binding.attr};
}

int run_locked(rknn_context context, rknn_standin_call* call) {
  State& s = state();
  Context* c = find_context(context);
  if (c == nullptr || c->input.memory == nullptr || c->output.memory == nullptr) return kRefused;
  const Memory& in = *c->input.memory;
  call->memory = &in.mem;
  call->memory_size = in.size;
  // Copied before anything can fail or overwrite it, so the trace shows what the host supplied
  // even for a run that is then refused.
  s.run_inputs[context].assign(in.buffer, in.buffer + in.size);
  s.last_run = context;
  if (!model_intact(*c)) return kRefused;
  if (fails_here(*c, FailPoint::kRun)) return c->desc.failure.code;
  const RunDescription& run = c->desc.run;
  // The payload follows the fixed part of the image and is read from the caller's memory on each
  // run, not from a copy made at init.
  const uint8_t* payload = c->model + kImageFixedBytes;
  const uint32_t payload_size = c->model_size - kImageFixedBytes;
  const bool written =
      run.mode == RunMode::kNetwork
          ? c->network->run(bound(c->input), bound(c->output))
          : write_run_output(run, payload, payload_size, bound(c->input), bound(c->output));
  if (!written) return kRefused;
  const Memory& out = *c->output.memory;
  // Copied before the scribble below, which would otherwise destroy the output when one memory is
  // bound to both tensors. A run that fails earlier leaves the context's previous output copy in
  // place.
  s.run_outputs[context].assign(out.buffer, out.buffer + out.size);
  if (run.scribble_input) std::memset(in.buffer, static_cast<int>(run.scribble_byte), in.size);
  return 0;
}

// Needs a live context, so a memory has to be destroyed before the context that owns it.
int destroy_mem_locked(rknn_context context, rknn_tensor_mem* mem) {
  Context* c = find_context(context);
  if (c == nullptr) return kRefused;
  Memory* memory = find_memory(mem, context);
  if (memory == nullptr) return kRefused;
  // Both bindings are cleared before the free; a later rknn_run is then refused instead of
  // reaching freed bytes.
  if (c->input.memory == memory) c->input.memory = nullptr;
  if (c->output.memory == memory) c->output.memory = nullptr;
  std::free(memory->buffer);
  // Ends the life of the object that `mem` points into, so the handle must not be read after this.
  state().memories.erase(mem);
  return 0;
}

// Memories not destroyed before their context stay alive for good: the
// trace's live count then shows them.
int destroy_locked(rknn_context context) {
  Context* c = find_context(context);
  if (c == nullptr) return kRefused;
  // Volatile keeps the compiler from dropping a read whose value is unused. An image released too
  // early can then show up here, for instance under a memory checker.
  volatile uint8_t touch = c->model[0];  // the image must outlive the context
  (void)touch;
  state().contexts.erase(context);
  return 0;
}

void record(const rknn_standin_call& call) { state().trace.push_back(call); }

// The cause of this thread's last rknn_init refusal, "" after one that
// succeeded: per thread, so that a host reads the cause of its own call.
std::string& this_thread_refusal() {
  thread_local std::string cause;
  return cause;
}

}  // namespace
}  // namespace rknn_standin

using namespace rknn_standin;

STANDIN_API int rknn_init(rknn_context* context, void* model, uint32_t size, uint32_t flag,
                          rknn_init_extend* extend) {
  notify(RKNN_STANDIN_INIT);
  std::lock_guard<std::mutex> lock(state().mutex);
  rknn_standin_call call = new_call(RKNN_STANDIN_INIT, 0);
  call.size = size;
  call.flags = flag;
  call.null_extension = extend == nullptr;
  call.null_pointer = context == nullptr || model == nullptr;
  call.model = model;
  std::string cause;
  call.result = init_locked(context, model, size, &cause);
  // Overwritten by every init on this thread, so a success clears the cause of an earlier refusal.
  this_thread_refusal() = call.result != 0 ? cause : std::string();
  // When init_locked returns without writing a context, this records the value the caller's
  // variable already held.
  call.context = context != nullptr ? *context : 0;
  record(call);
  return call.result;
}

STANDIN_API int rknn_query(rknn_context context, rknn_query_cmd cmd, void* info, uint32_t size) {
  notify(RKNN_STANDIN_QUERY);
  std::lock_guard<std::mutex> lock(state().mutex);
  rknn_standin_call call = new_call(RKNN_STANDIN_QUERY, context);
  uint32_t command;
  // The enumeration may hold any number, so its bytes are copied rather than loaded as an enum.
  std::memcpy(&command, &cmd, sizeof command);
  call.command = command;
  call.size = size;
  call.null_pointer = info == nullptr;
  const uint32_t known_size =
      command == RKNN_QUERY_IN_OUT_NUM ? sizeof(rknn_input_output_num) : sizeof(rknn_tensor_attr);
  // Must come before query_locked, which overwrites the record. The size test keeps all_zero
  // within what the caller says it supplied.
  call.zero_record = info != nullptr && size == known_size && all_zero(info, size);
  call.result = query_locked(context, command, info, size);
  record(call);
  return call.result;
}

STANDIN_API rknn_tensor_mem* rknn_create_mem(rknn_context context, uint32_t size) {
  notify(RKNN_STANDIN_CREATE_MEM);
  std::lock_guard<std::mutex> lock(state().mutex);
  rknn_standin_call call = new_call(RKNN_STANDIN_CREATE_MEM, context);
  call.size = size;
  rknn_tensor_mem* mem = create_mem_locked(context, size);
  call.memory = mem;
  // The granted size, which the image's policy can make different from the requested one in
  // `call.size`.
  call.memory_size = mem != nullptr ? mem->size : 0;
  call.result = mem != nullptr ? 0 : -1;
  record(call);
  return mem;
}

STANDIN_API int rknn_set_io_mem(rknn_context context, rknn_tensor_mem* mem,
                                rknn_tensor_attr* attr) {
  notify(RKNN_STANDIN_SET_IO_MEM);
  std::lock_guard<std::mutex> lock(state().mutex);
  rknn_standin_call call = new_call(RKNN_STANDIN_SET_IO_MEM, context);
  call.memory = mem;
  call.null_pointer = mem == nullptr || attr == nullptr;
  // Kept even when the call is refused, so a test can see exactly which record the host passed.
  if (attr != nullptr) std::memcpy(&call.attr, attr, sizeof call.attr);
  call.result = set_io_mem_locked(context, mem, attr, &call.bound_input);
  record(call);
  return call.result;
}

STANDIN_API int rknn_run(rknn_context context, rknn_run_extend* extend) {
  notify(RKNN_STANDIN_RUN);
  std::lock_guard<std::mutex> lock(state().mutex);
  rknn_standin_call call = new_call(RKNN_STANDIN_RUN, context);
  call.null_extension = extend == nullptr;
  call.result = run_locked(context, &call);
  record(call);
  return call.result;
}

STANDIN_API int rknn_destroy_mem(rknn_context context, rknn_tensor_mem* mem) {
  notify(RKNN_STANDIN_DESTROY_MEM);
  std::lock_guard<std::mutex> lock(state().mutex);
  rknn_standin_call call = new_call(RKNN_STANDIN_DESTROY_MEM, context);
  // After a successful destroy this is only a number to match with the create and bind records; it
  // no longer points at anything.
  call.memory = mem;
  call.null_pointer = mem == nullptr;
  call.result = destroy_mem_locked(context, mem);
  record(call);
  return call.result;
}

STANDIN_API int rknn_destroy(rknn_context context) {
  notify(RKNN_STANDIN_DESTROY);
  std::lock_guard<std::mutex> lock(state().mutex);
  rknn_standin_call call = new_call(RKNN_STANDIN_DESTROY, context);
  call.result = destroy_locked(context);
  record(call);
  return call.result;
}

// Returns the full length whatever was copied, so a caller can spot truncation: a cause of 30
// bytes with a capacity of 10 yields 9 bytes and a terminator, and returns 30. It takes no lock
// because the string belongs to the calling thread.
STANDIN_API uint32_t rknn_standin_init_refusal(char* out, uint32_t capacity) {
  const std::string& cause = this_thread_refusal();
  if (out != nullptr && capacity != 0) {
    const size_t length = std::min<size_t>(cause.size(), capacity - 1);
    std::memcpy(out, cause.data(), length);
    out[length] = '\0';
  }
  return static_cast<uint32_t>(cause.size());
}

// Clears history only. Live contexts, memories and the observer stay, and so do the failure
// counts, which go on from where they were.
STANDIN_API void rknn_standin_trace_reset(void) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().trace.clear();
  state().run_inputs.clear();
  state().run_outputs.clear();
  state().last_run = 0;
}

STANDIN_API uint32_t rknn_standin_trace_size(void) {
  std::lock_guard<std::mutex> lock(state().mutex);
  return static_cast<uint32_t>(state().trace.size());
}

STANDIN_API int32_t rknn_standin_trace_at(uint32_t i, rknn_standin_call* call) {
  std::lock_guard<std::mutex> lock(state().mutex);
  if (call == nullptr || i >= state().trace.size()) return -1;
  *call = state().trace[i];
  return 0;
}

STANDIN_API uint32_t rknn_standin_live_contexts(void) {
  std::lock_guard<std::mutex> lock(state().mutex);
  return static_cast<uint32_t>(state().contexts.size());
}

// Includes memories handed out without a buffer and those whose context is already gone.
STANDIN_API uint32_t rknn_standin_live_memories(void) {
  std::lock_guard<std::mutex> lock(state().mutex);
  return static_cast<uint32_t>(state().memories.size());
}

namespace {
uint32_t copy_recorded(const std::map<rknn_context, std::vector<uint8_t>>& runs,
                       rknn_context context, uint8_t* out, uint32_t capacity) {
  // Context 0 stands for the latest run. Before the first run that is 0 as well, which is never a
  // key, so the result is 0 bytes.
  auto it = runs.find(context != 0 ? context : state().last_run);
  if (it == runs.end()) return 0;
  const std::vector<uint8_t>& bytes = it->second;
  // A null `out` only asks for the size; otherwise at most `capacity` bytes are copied, while the
  // return value stays the full size.
  if (out != nullptr) std::memcpy(out, bytes.data(), std::min<size_t>(capacity, bytes.size()));
  return static_cast<uint32_t>(bytes.size());
}
}  // namespace

STANDIN_API uint32_t rknn_standin_run_input(rknn_context context, uint8_t* out, uint32_t capacity) {
  std::lock_guard<std::mutex> lock(state().mutex);
  return copy_recorded(state().run_inputs, context, out, capacity);
}

STANDIN_API uint32_t rknn_standin_run_output(rknn_context context, uint8_t* out,
                                             uint32_t capacity) {
  std::lock_guard<std::mutex> lock(state().mutex);
  return copy_recorded(state().run_outputs, context, out, capacity);
}

// Both fields change under one lock, so notify never pairs a new observer with an old `user`. A
// call that has already copied the old pair may still use it after this returns, so the old `user`
// must outlive such calls. A null observer turns notification off.
STANDIN_API void rknn_standin_set_observer(rknn_standin_observer observer, void* user) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().observer = observer;
  state().observer_user = user;
}
