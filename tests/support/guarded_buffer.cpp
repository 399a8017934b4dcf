/*
 * Reserves one mapping whose first and last pages stay inaccessible and lays test buffers out in
 * the pages between them. The constructor fixes start_, end_ and the room; place() then sets
 * data_, size_, canary_ and guard_ for a new buffer and writes its canary and fill. seal() takes
 * write access away, and unseal() or the next place() gives it back. Failed system calls and
 * oversized requests abort the process, so callers get no error to check.
 */
#include "guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nailtest {
namespace {

size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

}  // namespace

GuardedBuffer::GuardedBuffer(Room room) : room_(room.bytes) {
  const size_t page = page_size();
  // The canary is counted in before rounding up to whole pages, so a buffer as large as the room
  // still has space for it. With 4096-byte pages, a room of 4080 gives 8192 bytes.
  const size_t body = (room_ + kCanaryBytes + page - 1) / page * page;
  // Guard page, body, guard page: below the canary faults as well.
  mapping_size_ = body + 2 * page;
  void* m =
      mmap(nullptr, mapping_size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) std::abort();
  mapping_ = static_cast<uint8_t*>(m);
  if (mprotect(mapping_ + page, body, PROT_READ | PROT_WRITE) != 0) std::abort();
  start_ = mapping_ + page;
  end_ = start_ + body;
  data_ = end_;
}

GuardedBuffer::GuardedBuffer(size_t size, uint8_t fill) : GuardedBuffer(Room{size}) {
  place(size, fill);
}

GuardedBuffer::~GuardedBuffer() {
  if (!canary_intact()) {
    std::fprintf(stderr, "guarded buffer: the canary beside a %zu-byte buffer was written\n",
                 size_);
    std::abort();
  }
  munmap(mapping_, mapping_size_);
}

void GuardedBuffer::unseal() {
  if (sealed_from_ == nullptr) return;
  if (mprotect(sealed_from_, static_cast<size_t>(end_ - sealed_from_), PROT_READ | PROT_WRITE) != 0)
    std::abort();
  sealed_from_ = nullptr;
}

uint8_t* GuardedBuffer::place(size_t size, uint8_t fill_value, uint8_t canary, Guard guard) {
  if (size > room_) {
    std::fprintf(stderr, "guarded buffer: %zu bytes asked of a room of %zu\n", size, room_);
    std::abort();
  }
  // Comes before any write, since the memsets below would fault on pages that are still read-only.
  unseal();
  data_ = guard == Guard::kAfter ? end_ - size : start_;
  size_ = size;
  canary_ = canary;
  guard_ = guard;
  // canary_bytes() works from data_, size_ and guard_, so those must be set first.
  std::memset(canary_bytes(), canary, kCanaryBytes);
  fill(fill_value);
  return data_;
}

void GuardedBuffer::seal() {
  const size_t page = page_size();
  // The canary may lie on either side, so the lower address counts. It is rounded down because
  // mprotect works on whole pages.
  const uintptr_t low = reinterpret_cast<uintptr_t>(std::min(data_, canary_bytes()));
  uint8_t* from = reinterpret_cast<uint8_t*>(low / page * page);
  if (mprotect(from, static_cast<size_t>(end_ - from), PROT_READ) != 0) std::abort();
  sealed_from_ = from;
}

uint8_t* GuardedBuffer::canary_bytes() const {
  return guard_ == Guard::kAfter ? data_ - kCanaryBytes : data_ + size_;
}

bool GuardedBuffer::canary_intact() const {
  const uint8_t* canary = canary_bytes();
  for (size_t i = 0; i < kCanaryBytes; ++i)
    if (canary[i] != canary_) return false;
  return true;
}

void GuardedBuffer::fill(uint8_t value) {
  if (size_ != 0) std::memset(data_, value, size_);
}

void GuardedBuffer::assign(const std::vector<uint8_t>& bytes) {
  if (bytes.size() > size_) std::abort();
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

bool GuardedBuffer::all_from(size_t from, uint8_t value) const {
  for (size_t i = from; i < size_; ++i)
    if (data_[i] != value) return false;
  return true;
}

}  // namespace nailtest
