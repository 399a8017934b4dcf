// Test buffers whose last byte sits right before an inaccessible page, so a
// read or write one byte too far faults at once, and whose other bytes start
// as a known sentinel so untouched bytes can be checked.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nailtest {

constexpr uint8_t kSentinel = 0xA5;

class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t size, uint8_t fill = kSentinel);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  uint8_t& operator[](size_t i) { return data_[i]; }
  void fill(uint8_t value);
  void assign(const std::vector<uint8_t>& bytes);  // bytes.size() <= size()
  std::vector<uint8_t> bytes() const { return {data_, data_ + size_}; }
  // True when bytes [from, size) all hold value.
  bool all_from(size_t from, uint8_t value) const;

 private:
  uint8_t* mapping_ = nullptr;
  size_t mapping_size_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace nailtest
