/*
 * Places groups of pixels on the hand scene so that each one's expected verdict follows from its
 * placement. lay_out_groups() passes one Random through the inside and across groups of each nail,
 * then the outside groups, then a shuffle. An added or dropped draw therefore changes everything
 * placed after it. Candidate pixels are tested by their distance to the nail edges, and a
 * placement that fails returns false up the chain and ends as an empty result. The placement stays
 * with its group through the shuffle, which is what expected_selected() relies on.
 */
#include "group_layout.h"

#include <cmath>

#include "fitpick.h"

namespace sample {
namespace {

// With five nails these counts give 5 * (9 + 8) + 12 + 8 + 4 = 109. The sum must stay equal to
// NAIL_GROUP_COUNT, or lay_out_groups() returns nothing.
constexpr uint32_t kInsidePerNail = 9;
constexpr uint32_t kAcrossPerNail = 8;
constexpr uint32_t kOnSkin = 12;
constexpr uint32_t kOnTable = 8;
constexpr uint32_t kAtBorder = 4;
constexpr uint32_t kAttempts = 100000;

// A fixed pseudo-random sequence, so the sample is the same on every build.
class Random {
 public:
  uint32_t next() {
    // A linear congruential step that wraps modulo 2^64. The shift keeps the top 31 bits, as the
    // low bits of such a sequence repeat after short periods.
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state_ >> 33);
  }
  // Dividing by 2^31 gives a fraction from 0 to just below 1.
  double uniform(double low, double high) { return low + (high - low) * (next() / 2147483648.0); }

 private:
  uint64_t state_ = 20240607;
};

// Distances are measured from the pixel's centre: pixel (3, 4) is tested at (3.5, 4.5).
Point centre_of(PixelPoint p) { return {p.x + 0.5, p.y + 0.5}; }

bool safely_inside(const HandScene& scene, uint32_t nail, PixelPoint p) {
  return scene.nail_distance(nail, centre_of(p)) <= -kSafeDistance;
}

bool safely_outside(const HandScene& scene, PixelPoint p) {
  bool inside = false;
  // The distance is unsigned, so a point deep inside a nail passes the first test and only
  // `inside` refuses it. The call must stay on the left, since it sets `inside`.
  return scene.nearest_nail_edge(centre_of(p), &inside) >= kSafeDistance && !inside;
}

PixelPoint pixel_at(double x, double y) {
  // Negative values are raised to 0 because they would wrap when converted to unsigned. There is
  // no upper limit here, so callers keep x and y within the image.
  return {static_cast<uint32_t>(std::lround(std::fmax(0.0, x))),
          static_cast<uint32_t>(std::lround(std::fmax(0.0, y)))};
}

bool in_image(double x, double y) {
  // The limit is the last pixel, not the width: 1279.6 would round to column 1280, outside the
  // image.
  return x >= 0 && y >= 0 && x <= kWidth - 1 && y <= kHeight - 1;
}

// Small clusters of 3 to 5 points around a centre.
const int32_t kCluster[5][2] = {{0, 0}, {0, -9}, {0, 9}, {-7, 0}, {7, 0}};

template <typename Accept>
bool cluster_near(Random* random, double x0, double y0, double x1, double y1, Accept accept,
                  std::vector<PixelPoint>* points) {
  // The size is drawn once and kept for all attempts; a cluster of 3 uses the first three offsets.
  const uint32_t size = 3 + random->next() % 3;
  for (uint32_t attempt = 0; attempt < kAttempts; ++attempt) {
    const double cx = random->uniform(x0, x1), cy = random->uniform(y0, y1);
    points->clear();
    for (uint32_t k = 0; k < size; ++k) {
      const double x = cx + kCluster[k][0], y = cy + kCluster[k][1];
      // A refused point leaves the cluster short, which the size check below turns into another
      // attempt.
      if (!in_image(x, y)) break;
      const PixelPoint p = pixel_at(x, y);
      if (!accept(p)) break;
      points->push_back(p);
    }
    if (points->size() == size) return true;
  }
  return false;
}

bool inside_groups(const HandScene& scene, uint32_t n, Random* random,
                   std::vector<SampleGroup>* out) {
  const Nail& nail = scene.nails()[n];
  // The long semi-axis as half side makes a square that holds the whole ellipse at any angle; the
  // accept test refuses its corners.
  const double reach = nail.along;
  const PixelPoint middle = pixel_at(nail.centre.x, nail.centre.y);
  for (uint32_t g = 0; g < kInsidePerNail; ++g) {
    SampleGroup group{Placement::kInsideNail, n, {}};
    if (!cluster_near(
            random, nail.centre.x - reach, nail.centre.y - reach, nail.centre.x + reach,
            nail.centre.y + reach, [&](PixelPoint p) { return safely_inside(scene, n, p); },
            &group.points))
      return false;
    // Every third group also holds the nail's middle: one position shared
    // by several groups.
    if (g % 3 == 0 && safely_inside(scene, n, middle)) group.points.push_back(middle);
    out->push_back(std::move(group));
  }
  return true;
}

// Five points on a ray from the nail's middle: the first safely inside, the
// last safely outside, the others spread between them across the edge.
bool across_groups(const HandScene& scene, uint32_t n, Random* random,
                   std::vector<SampleGroup>* out) {
  const Nail& nail = scene.nails()[n];
  for (uint32_t g = 0; g < kAcrossPerNail; ++g) {
    // Each group has its own 45-degree sector, and the 0.1 to 0.9 keeps it off the borders: g = 2
    // gives 94.5 to 130.5 degrees.
    const double angle = (g + random->uniform(0.1, 0.9)) * 2.0 * 3.14159265358979 / kAcrossPerNail;
    const double dx = std::cos(angle), dy = std::sin(angle);
    double inner = -1, outer = -1;
    // Walks outwards a pixel at a time. `inner` moves on to the last safely inside step, while the
    // first safely outside step sets `outer` and ends the walk.
    for (double t = 0; t < 400 && outer < 0; t += 1.0) {
      const double x = nail.centre.x + dx * t, y = nail.centre.y + dy * t;
      if (!in_image(x, y)) break;
      const PixelPoint p = pixel_at(x, y);
      if (safely_inside(scene, n, p))
        inner = t;
      else if (inner >= 0 && safely_outside(scene, p))
        outer = t;
    }
    // The ray left the image or ran out of length before both ends were found.
    if (inner < 0 || outer < 0) return false;
    SampleGroup group{Placement::kAcrossEdge, n, {}};
    for (uint32_t k = 0; k < 5; ++k) {
      // With inner 20 and outer 78 the steps are 20, 34.5, 49, 63.5 and 78, so both ends are the
      // very pixels tested above.
      const double t = inner + (outer - inner) * k / 4.0;
      group.points.push_back(pixel_at(nail.centre.x + dx * t, nail.centre.y + dy * t));
    }
    out->push_back(std::move(group));
  }
  return true;
}

bool outside_groups(const HandScene& scene, Random* random, std::vector<SampleGroup>* out) {
  for (uint32_t g = 0; g < kOnSkin; ++g) {
    SampleGroup group{Placement::kOnSkin, 0, {}};
    auto on_skin = [&](PixelPoint p) {
      // Nails lie on the fingers and so count as skin too; the second test keeps the points off
      // them.
      return scene.on_skin(centre_of(p)) && safely_outside(scene, p);
    };
    if (!cluster_near(random, 150, 150, kWidth - 150.0, kHeight - 20.0, on_skin, &group.points))
      return false;
    out->push_back(std::move(group));
  }
  for (uint32_t g = 0; g < kOnTable; ++g) {
    SampleGroup group{Placement::kOnTable, 0, {}};
    auto on_table = [&](PixelPoint p) {
      return !scene.on_skin(centre_of(p)) && safely_outside(scene, p);
    };
    if (!cluster_near(random, 20, 20, kWidth - 20.0, kHeight - 20.0, on_table, &group.points))
      return false;
    out->push_back(std::move(group));
  }
  // Squares that would leave the image: the first column, the top row, the
  // last column and the bottom-right corner.
  const PixelPoint border[kAtBorder][3] = {
      {{0, 200}, {0, 210}, {0, 220}},
      {{600, 0}, {610, 0}, {620, 0}},
      {{kWidth - 1, 300}, {kWidth - 1, 310}, {kWidth - 2, 320}},
      {{kWidth - 1, kHeight - 1}, {kWidth - 3, kHeight - 2}, {kWidth - 2, kHeight - 3}}};
  // These points are fixed, so they draw no random numbers and cannot fail.
  for (const auto& points : border)
    out->push_back(SampleGroup{Placement::kAtBorder, 0, {points, points + 3}});
  return true;
}

}  // namespace

std::vector<SampleGroup> lay_out_groups(const HandScene& scene) {
  Random random;
  std::vector<SampleGroup> groups;
  for (uint32_t n = 0; n < 5; ++n)
    if (!inside_groups(scene, n, &random, &groups) || !across_groups(scene, n, &random, &groups))
      return {};
  // The count is checked before the shuffle, whose size() - 1 would wrap on an empty list.
  if (!outside_groups(scene, &random, &groups) || groups.size() != NAIL_GROUP_COUNT) return {};
  // Shuffle, so that selected groups are spread over the group numbers.
  for (uint32_t i = static_cast<uint32_t>(groups.size()) - 1; i > 0; --i)
    std::swap(groups[i], groups[random.next() % (i + 1)]);
  return groups;
}

bool expected_selected(const SampleGroup& group) {
  return group.placement == Placement::kInsideNail;
}

const char* placement_text(Placement placement) {
  switch (placement) {
    case Placement::kInsideNail: return "inside nail";
    case Placement::kAcrossEdge: return "across the edge of nail";
    case Placement::kOnSkin: return "on the skin";
    case Placement::kOnTable: return "on the table";
    case Placement::kAtBorder: return "at the image border";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

}  // namespace sample
