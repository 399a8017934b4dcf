// The sample scene: a hand-like picture seen from above, five fingers with a
// nail each, on a dark table. Everything is plain geometry, so the layout of
// the sample groups can ask exactly where the nails are.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sample {

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr uint32_t kRowStride = 1344;  // camera rows padded to 64-byte blocks, plus one

struct Rgb {
  uint8_t r, g, b;
};
// The demo model's reference colour: a pink nail, well apart from the skin.
constexpr Rgb kNailColour = {236, 140, 170};
constexpr Rgb kSkinColour = {205, 150, 120};
constexpr Rgb kTableColour = {46, 52, 64};

struct Point {
  double x, y;
};

// A nail: an ellipse with semi-axes `across` and `along`, its long axis at
// `angle` radians from the image's y axis (pointing up the finger).
struct Nail {
  Point centre;
  double across;
  double along;
  double angle;
  double cos_angle;  // of `angle`, kept: the scene asks for them per pixel
  double sin_angle;
};

// A finger: a capsule, all points within `radius` of the segment base..tip.
struct Finger {
  Point base;
  Point tip;
  double radius;
};

class HandScene {
 public:
  HandScene();

  const std::array<Nail, 5>& nails() const { return nails_; }

  // Distance from p to the boundary of nail n: negative inside, positive
  // outside, to within a tenth of a pixel.
  double nail_distance(uint32_t n, Point p) const;
  // Smallest unsigned distance to the boundary of any nail, and whether p
  // lies inside one.
  double nearest_nail_edge(Point p, bool* inside_a_nail) const;
  bool on_skin(Point p) const;

  // Width x height packed R, G, B.
  std::vector<uint8_t> render() const;

  // The ground truth of render(): width x height bytes, 255 where a pixel's
  // centre lies inside one of the nails in `nails` (bit n for nail n), 0
  // elsewhere; render() paints exactly those pixels in the nail colour.
  std::vector<uint8_t> nail_mask(uint32_t nails = 0x1F) const;

  // False when a nail pokes out of its finger (the scene would not be a
  // plausible hand, and nail edges would meet the table, not skin).
  bool nails_inside_fingers() const;

 private:
  std::array<Finger, 5> fingers_;
  std::array<Nail, 5> nails_;
  std::array<std::vector<Point>, 5> outlines_;  // dense boundary samples per nail
};

}  // namespace sample
