// A small selection scene for the tests: an image, a point table and a group
// table, and a runner that hands every buffer to nail_select_109 flush against
// an inaccessible page, so any read or write past an end faults.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "fitpick.h"
#include "guarded_buffer.h"

namespace nailtest {

constexpr uint32_t kGroups = NAIL_GROUP_COUNT;
constexpr uint32_t kSelectionSize = NAIL_SELECTION_BYTES;

struct Scene {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> mask;
  std::vector<uint8_t> confidence;
  std::vector<uint32_t> point_pixels;
  std::vector<uint32_t> offsets = std::vector<uint32_t>(kGroups + 1, 0);
  std::vector<uint32_t> members;
  uint32_t margin = 1;
  uint32_t threshold = 1;

  // width x height nail pixels, all at confidence 255; no points, no groups.
  static Scene full(uint32_t width, uint32_t height) {
    Scene s;
    s.width = width;
    s.height = height;
    s.mask.assign(size_t{width} * height, 1);
    s.confidence.assign(size_t{width} * height, 255);
    return s;
  }

  uint32_t pixel(uint32_t x, uint32_t y) const { return y * width + x; }
  void set(uint32_t x, uint32_t y, uint8_t mask_value, uint8_t confidence_value) {
    mask[pixel(x, y)] = mask_value;
    confidence[pixel(x, y)] = confidence_value;
  }

  // Returns the new point's id.
  uint32_t add_point(uint32_t x, uint32_t y) {
    point_pixels.push_back(pixel(x, y));
    return static_cast<uint32_t>(point_pixels.size() - 1);
  }

  // groups[i] lists the members of group i; exactly 109 lists.
  void set_groups(const std::vector<std::vector<uint32_t>>& groups) {
    members.clear();
    for (uint32_t i = 0; i < kGroups; ++i) {
      offsets[i] = static_cast<uint32_t>(members.size());
      members.insert(members.end(), groups.at(i).begin(), groups.at(i).end());
    }
    offsets[kGroups] = static_cast<uint32_t>(members.size());
  }

  void every_group(const std::vector<uint32_t>& list) {
    set_groups(std::vector<std::vector<uint32_t>>(kGroups, list));
  }

  uint32_t point_count() const { return static_cast<uint32_t>(point_pixels.size()); }
  uint32_t member_count() const { return static_cast<uint32_t>(members.size()); }
};

// A guarded copy of a vector, sealed read-only; its last element sits right
// before the guard.
template <typename T>
struct GuardedCopy {
  GuardedBuffer buffer;
  explicit GuardedCopy(const std::vector<T>& v) : buffer(v.size() * sizeof(T)) {
    if (!v.empty()) std::memcpy(buffer.data(), v.data(), v.size() * sizeof(T));
    buffer.seal();
  }
  const T* get() const { return reinterpret_cast<const T*>(buffer.data()); }
};

struct Outcome {
  int32_t code;
  std::vector<uint8_t> state;
  std::vector<uint8_t> selection;
};

// Runs the selection with point_state prefilled with state_fill and the
// selection prefilled with the sentinel.
inline Outcome run_select(const Scene& s, uint8_t state_fill = kSentinel) {
  GuardedCopy<uint8_t> mask(s.mask), confidence(s.confidence);
  GuardedCopy<uint32_t> pixels(s.point_pixels), offsets(s.offsets), members(s.members);
  GuardedBuffer state(s.point_pixels.size(), state_fill);
  GuardedBuffer selection(kSelectionSize);
  Outcome out;
  out.code = nail_select_109(mask.get(), confidence.get(), s.width, s.height, pixels.get(),
                             s.point_count(), offsets.get(), members.get(), s.member_count(),
                             s.margin, s.threshold, state.data(), selection.data());
  out.state = state.bytes();
  out.selection = selection.bytes();
  return out;
}

// The 14-byte selection with exactly the listed groups set.
inline std::vector<uint8_t> selection_of(const std::vector<uint32_t>& groups) {
  std::vector<uint8_t> bytes(kSelectionSize, 0);
  for (uint32_t g : groups) bytes.at(g / 8) |= static_cast<uint8_t>(1u << (g % 8));
  return bytes;
}

inline std::vector<uint8_t> no_selection() { return std::vector<uint8_t>(kSelectionSize, 0); }

}  // namespace nailtest
