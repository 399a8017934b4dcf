#include "guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace nailtest {

GuardedBuffer::GuardedBuffer(size_t size, uint8_t fill_value) : size_(size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t body = (size + page - 1) / page * page;
  mapping_size_ = body + page;
  void* m = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) std::abort();
  mapping_ = static_cast<uint8_t*>(m);
  if (mprotect(mapping_ + body, page, PROT_NONE) != 0) std::abort();
  data_ = mapping_ + body - size;
  fill(fill_value);
}

GuardedBuffer::~GuardedBuffer() { munmap(mapping_, mapping_size_); }

void GuardedBuffer::fill(uint8_t value) { std::memset(data_, value, size_); }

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
