// Test buffers that catch stray accesses where they happen. The last byte
// sits right before an inaccessible page, so a read or write one byte too far
// faults at once; a canary just before the first byte catches writes below
// it (checked by canary_intact() and again when the buffer goes away); and an
// input can be sealed read-only, so a write into it faults. Untouched bytes
// start as a known sentinel, so they can be checked afterwards. A buffer may
// instead start right after an inaccessible page, with the canary after its
// last byte, so that a read before the first byte faults.
//
// One mapping serves many buffers in turn: place() lays out a new buffer in
// the room reserved at construction, so a fuzz harness pays for the bytes it
// uses, not for an mmap per buffer per input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nailtest {

constexpr uint8_t kSentinel = 0xA5;
constexpr uint8_t kCanary = 0x3C;

// Where the inaccessible page lies: right after the buffer's last byte, or
// right before its first.
enum class Guard { kAfter, kBefore };

class GuardedBuffer {
 public:
  static constexpr size_t kCanaryBytes = 32;

  // Room for buffers of up to `bytes` bytes, none placed yet.
  struct Room {
    size_t bytes;
  };
  explicit GuardedBuffer(Room room);
  // A buffer of `size` bytes, each set to `fill`.
  explicit GuardedBuffer(size_t size, uint8_t fill = kSentinel);
  // Aborts when the canary below the buffer was overwritten.
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  // A new buffer of `size` bytes (0 allowed: with the guard after it, the
  // pointer then sits on the guard page itself), every byte `fill`, the
  // canary `canary` on the side away from the guard. Unseals the previous
  // one. Aborts when size exceeds the room.
  uint8_t* place(size_t size, uint8_t fill = kSentinel, uint8_t canary = kCanary,
                 Guard guard = Guard::kAfter);
  // Makes the buffer and its canary read-only until unseal() or the next
  // place().
  void seal();
  void unseal();
  bool canary_intact() const;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  uint8_t& operator[](size_t i) { return data_[i]; }
  uint8_t operator[](size_t i) const { return data_[i]; }
  void fill(uint8_t value);
  void assign(const std::vector<uint8_t>& bytes);  // bytes.size() <= size()
  std::vector<uint8_t> bytes() const { return {data_, data_ + size_}; }
  // True when bytes [from, size) all hold value.
  bool all_from(size_t from, uint8_t value) const;

 private:
  uint8_t* canary_bytes() const;

  uint8_t* mapping_ = nullptr;
  size_t mapping_size_ = 0;
  uint8_t* start_ = nullptr;  // first byte after the lower guard page
  uint8_t* end_ = nullptr;    // first byte of the upper guard page
  size_t room_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  uint8_t canary_ = kCanary;
  Guard guard_ = Guard::kAfter;
  uint8_t* sealed_from_ = nullptr;
};

}  // namespace nailtest
