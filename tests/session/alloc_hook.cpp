/*
 * Takes over malloc, calloc and free, and keeps count of the allocations whose return address lies
 * in libsegrun's code. watch_segrun has to find that address range first; until then it is empty
 * and allocations go straight to glibc. A matching allocation gets a number, fails if it is the
 * chosen one, and otherwise stays in live_blocks until it is freed.
 */
#include "alloc_hook.h"

#include <link.h>

#include <cstdlib>
#include <cstring>

// Calling glibc's own entry points keeps the replacements below from calling themselves.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void __libc_free(void* pointer);

namespace {

uintptr_t segrun_begin = 0;
uintptr_t segrun_end = 0;
uint32_t attempt_count = 0;
uint32_t failing_attempt = 0;
constexpr size_t kSlots = 64;
// A fixed array, because a growing container would allocate from inside malloc.
void* live_blocks[kSlots];

bool made_by_segrun(const void* return_address) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(return_address);
  return at >= segrun_begin && at < segrun_end;
}

// Counts the attempt; true when it is the one that must fail.
bool attempt_fails() { return ++attempt_count == failing_attempt; }

void* remember(void* block) {
  // A null from glibc takes no slot, since an empty slot is itself marked by null.
  if (block == nullptr) return nullptr;
  for (void*& slot : live_blocks) {
    if (slot == nullptr) {
      slot = block;
      return block;
    }
  }
  std::abort();  // more live blocks than a session ever holds
}

void forget(void* block) {
  for (void*& slot : live_blocks)
    if (slot == block) slot = nullptr;
}

int find_segrun(dl_phdr_info* info, size_t, void*) {
  if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "libsegrun.so") == nullptr)
    return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    // Return addresses point into code, so only the executable segment matters.
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
    segrun_begin = info->dlpi_addr + segment.p_vaddr;
    segrun_end = segrun_begin + segment.p_memsz;
  }
  // A nonzero result ends the walk over the loaded objects.
  return 1;
}

}  // namespace

extern "C" void* malloc(size_t size) {
  if (!made_by_segrun(__builtin_return_address(0))) return __libc_malloc(size);
  if (attempt_fails()) return nullptr;
  return remember(__libc_malloc(size));
}

extern "C" void* calloc(size_t count, size_t size) {
  if (!made_by_segrun(__builtin_return_address(0))) return __libc_calloc(count, size);
  if (attempt_fails()) return nullptr;
  return remember(__libc_calloc(count, size));
}

// libsegrun may free through a tail call, so every block is looked up.
extern "C" void free(void* pointer) {
  if (pointer == nullptr) return;
  // The slot is cleared while the block is still allocated, before its address can be handed out
  // again.
  forget(pointer);
  __libc_free(pointer);
}

namespace allochook {

bool watch_segrun() {
  if (segrun_end == 0) dl_iterate_phdr(find_segrun, nullptr);
  return segrun_end != 0;
}

// live_blocks is left alone, so blocks from before the reset still count as live.
void reset(uint32_t fail_at) {
  attempt_count = 0;
  failing_attempt = fail_at;
}

uint32_t attempts() { return attempt_count; }

uint32_t live() {
  uint32_t count = 0;
  for (void* slot : live_blocks) count += slot != nullptr;
  return count;
}

}  // namespace allochook
