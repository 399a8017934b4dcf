/*
 * Lays each buffer out backwards from a fixed end, so only its start moves with the size. place()
 * first lifts any protection a previous seal() left, then rewrites canary and contents. A failed
 * mmap or mprotect aborts.
 */
#include "guarded_slot.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nailfuzz {
namespace {

size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

}  // namespace

GuardedSlot::GuardedSlot(size_t max_size) : max_size_(max_size) {
  const size_t page = page_size();
  // Rounds up to whole pages with the canary counted in: with 4096-byte pages, a max_size of 4096
  // needs 4128 bytes and gets 8192.
  const size_t body = (max_size + kCanaryBytes + page - 1) / page * page;
  // Guard page, body, guard page.
  mapping_size_ = body + 2 * page;
  void* m = mmap(nullptr, mapping_size_, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) std::abort();
  mapping_ = static_cast<uint8_t*>(m);
  if (mprotect(mapping_ + page, body, PROT_READ | PROT_WRITE) != 0) std::abort();
  end_ = mapping_ + page + body;
  // Until the first place(), canary_intact() compares zero-filled fresh pages with a zero canary_
  // and returns true.
  data_ = end_;
}

GuardedSlot::~GuardedSlot() { munmap(mapping_, mapping_size_); }

void GuardedSlot::unseal() {
  if (sealed_from_ == nullptr) return;
  if (mprotect(sealed_from_, static_cast<size_t>(end_ - sealed_from_),
               PROT_READ | PROT_WRITE) != 0)
    std::abort();
  sealed_from_ = nullptr;
}

uint8_t* GuardedSlot::place(size_t size, uint8_t fill, uint8_t canary) {
  if (size > max_size_) {
    std::fprintf(stderr, "fuzz harness: buffer of %zu bytes exceeds slot of %zu\n",
                 size, max_size_);
    std::abort();
  }
  // Must precede the memsets, which would fault on pages still read-only.
  unseal();
  data_ = end_ - size;
  size_ = size;
  canary_ = canary;
  std::memset(data_ - kCanaryBytes, canary, kCanaryBytes);
  if (size != 0) std::memset(data_, fill, size);
  return data_;
}

void GuardedSlot::seal() {
  const size_t page = page_size();
  const uintptr_t low = reinterpret_cast<uintptr_t>(data_ - kCanaryBytes);
  // mprotect needs a page-aligned start, so rounding down makes the canary read-only too.
  uint8_t* from = reinterpret_cast<uint8_t*>(low / page * page);
  if (from >= end_) return;
  if (mprotect(from, static_cast<size_t>(end_ - from), PROT_READ) != 0) std::abort();
  sealed_from_ = from;
}

bool GuardedSlot::canary_intact() const {
  for (size_t i = 1; i <= kCanaryBytes; ++i)
    if (data_[-static_cast<ptrdiff_t>(i)] != canary_) return false;
  return true;
}

}  // namespace nailfuzz
