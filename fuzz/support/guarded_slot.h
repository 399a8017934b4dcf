// A reusable test buffer for fuzz targets. Each slot reserves its mapping
// once; every placed buffer ends flush against a PROT_NONE page, so one byte
// read or written too far faults at once, and a canary just before its first
// byte catches writes below it. Reusing the mapping keeps the per-input cost
// at the bytes actually used instead of an mmap per buffer per input.
#pragma once
#include <cstddef>
#include <cstdint>

namespace nailfuzz {

class GuardedSlot {
 public:
  static constexpr size_t kCanaryBytes = 32;

  explicit GuardedSlot(size_t max_size);
  ~GuardedSlot();
  GuardedSlot(const GuardedSlot&) = delete;
  GuardedSlot& operator=(const GuardedSlot&) = delete;

  // A buffer of `size` bytes (0 allowed: the pointer then sits on the guard
  // page), every byte set to `fill`, the canary to `canary`. Aborts when size
  // exceeds the slot's maximum.
  uint8_t* place(size_t size, uint8_t fill, uint8_t canary);
  // Makes the placed buffer read-only, so a write into an input faults.
  void seal();
  bool canary_intact() const;
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void unseal();

  uint8_t* mapping_ = nullptr;
  size_t mapping_size_ = 0;
  uint8_t* end_ = nullptr;  // first byte of the upper guard page
  size_t max_size_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  uint8_t canary_ = 0;
  uint8_t* sealed_from_ = nullptr;
};

}  // namespace nailfuzz
