#include "hand_scene.h"

#include <algorithm>
#include <cmath>

namespace sample {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kOutlineSamples = 2048;

// The palm: an ellipse reaching below the bottom edge.
constexpr Point kPalmCentre = {690, 770};
constexpr double kPalmRadiusX = 330, kPalmRadiusY = 270;

double distance_to_segment(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double t =
      std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  const double ex = p.x - (a.x + t * dx), ey = p.y - (a.y + t * dy);
  return std::sqrt(ex * ex + ey * ey);  // no overflow to guard against at pixel scale
}

// Position in the nail's own frame: u across, v along its long axis.
void nail_frame(const Nail& nail, Point p, double* u, double* v) {
  const double dx = p.x - nail.centre.x, dy = p.y - nail.centre.y;
  const double c = nail.cos_angle, s = nail.sin_angle;
  *u = dx * c + dy * s;
  *v = -dx * s + dy * c;
}

bool inside_nail(const Nail& nail, Point p) {
  double u, v;
  nail_frame(nail, p, &u, &v);
  return (u * u) / (nail.across * nail.across) + (v * v) / (nail.along * nail.along) <= 1.0;
}

// A nail near the tip of its finger, along the finger's direction.
Nail nail_on(const Finger& f, double across, double along) {
  const double dx = f.tip.x - f.base.x, dy = f.tip.y - f.base.y;
  const double length = std::hypot(dx, dy);
  const double ux = dx / length, uy = dy / length;
  // The nail's far end sits a little short of the fingertip's rounded end.
  const double back = along - 0.45 * f.radius;
  const double angle = std::atan2(-ux, uy);
  return Nail{{f.tip.x - ux * back, f.tip.y - uy * back},
              across,
              along,
              angle,
              std::cos(angle),
              std::sin(angle)};
}

// A small fixed pattern of texture, so the picture is not flat colour:
// -3..3 per 4 x 4 block (coarse enough to keep the PNG small), the same on
// every run.
int32_t grain(uint32_t x, uint32_t y) {
  uint32_t h = (x / 4) * 0x9E3779B1u ^ (y / 4) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return static_cast<int32_t>(h % 7) - 3;
}

uint8_t shade(uint8_t base, double factor, int32_t noise) {
  return static_cast<uint8_t>(
      std::clamp<int32_t>(static_cast<int32_t>(base * factor) + noise, 0, 255));
}

}  // namespace

HandScene::HandScene()
    : fingers_{{
          {{440, 630}, {190, 430}, 64},   // thumb
          {{520, 520}, {470, 150}, 62},   // index
          {{665, 500}, {655, 100}, 66},   // middle
          {{805, 520}, {840, 150}, 62},   // ring
          {{930, 580}, {1010, 300}, 54},  // little
      }} {
  const double sizes[5][2] = {{50, 62}, {47, 66}, {50, 70}, {47, 66}, {41, 56}};
  for (uint32_t n = 0; n < 5; ++n) {
    nails_[n] = nail_on(fingers_[n], sizes[n][0], sizes[n][1]);
    const Nail& nail = nails_[n];
    const double c = std::cos(nail.angle), s = std::sin(nail.angle);
    for (uint32_t k = 0; k < kOutlineSamples; ++k) {
      const double t = 2.0 * kPi * k / kOutlineSamples;
      const double u = nail.across * std::cos(t), v = nail.along * std::sin(t);
      outlines_[n].push_back({nail.centre.x + u * c - v * s, nail.centre.y + u * s + v * c});
    }
  }
}

double HandScene::nail_distance(uint32_t n, Point p) const {
  // The nearest sample by squared distance; one root at the end.
  double best = 1e30;
  for (const Point& q : outlines_[n]) {
    const double dx = p.x - q.x, dy = p.y - q.y;
    best = std::min(best, dx * dx + dy * dy);
  }
  best = std::sqrt(best);
  return inside_nail(nails_[n], p) ? -best : best;
}

double HandScene::nearest_nail_edge(Point p, bool* inside_a_nail) const {
  double best = 1e30;
  *inside_a_nail = false;
  for (uint32_t n = 0; n < 5; ++n) {
    const double d = nail_distance(n, p);
    *inside_a_nail = *inside_a_nail || d < 0;
    best = std::min(best, std::fabs(d));
  }
  return best;
}

bool HandScene::on_skin(Point p) const {
  const double px = (p.x - kPalmCentre.x) / kPalmRadiusX, py = (p.y - kPalmCentre.y) / kPalmRadiusY;
  if (px * px + py * py <= 1.0) return true;
  for (const Finger& f : fingers_)
    if (distance_to_segment(p, f.base, f.tip) <= f.radius) return true;
  return false;
}

bool HandScene::nails_inside_fingers() const {
  for (uint32_t n = 0; n < 5; ++n)
    for (const Point& q : outlines_[n])
      if (distance_to_segment(q, fingers_[n].base, fingers_[n].tip) > fingers_[n].radius - 4)
        return false;
  return true;
}

std::vector<uint8_t> HandScene::render() const {
  std::vector<uint8_t> rgb(size_t{kWidth} * kHeight * 3);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const Point p = {x + 0.5, y + 0.5};
      const int32_t noise = grain(x, y);
      Rgb colour;
      bool in_nail = false;
      for (const Nail& nail : nails_) in_nail = in_nail || inside_nail(nail, p);
      if (in_nail) {
        colour = {shade(kNailColour.r, 1.0, noise), shade(kNailColour.g, 1.0, noise),
                  shade(kNailColour.b, 1.0, noise)};
      } else if (on_skin(p)) {
        // Darker towards the sides of a finger, as a rounded finger is lit.
        double edge = 0.0;
        for (const Finger& f : fingers_) {
          const double d = distance_to_segment(p, f.base, f.tip) / f.radius;
          if (d <= 1.0) edge = std::max(edge, 1.0 - d);
        }
        const double factor = edge > 0.0 ? 0.78 + 0.22 * std::sqrt(edge) : 0.92;
        colour = {shade(kSkinColour.r, factor, noise), shade(kSkinColour.g, factor, noise),
                  shade(kSkinColour.b, factor, noise)};
      } else {
        const double factor = 0.8 + 0.3 * y / kHeight;  // lighter towards the camera
        colour = {shade(kTableColour.r, factor, noise), shade(kTableColour.g, factor, noise),
                  shade(kTableColour.b, factor, noise)};
      }
      uint8_t* out = rgb.data() + (size_t{y} * kWidth + x) * 3;
      out[0] = colour.r;
      out[1] = colour.g;
      out[2] = colour.b;
    }
  }
  return rgb;
}

std::vector<uint8_t> HandScene::nail_mask(uint32_t nails) const {
  std::vector<uint8_t> mask(size_t{kWidth} * kHeight, 0);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x)
      for (uint32_t n = 0; n < 5; ++n)
        if ((nails >> n & 1u) != 0 && inside_nail(nails_[n], {x + 0.5, y + 0.5}))
          mask[size_t{y} * kWidth + x] = 255;
  return mask;
}

}  // namespace sample
