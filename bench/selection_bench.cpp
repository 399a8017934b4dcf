// Cases for libfitpick: the 109-group selection on a camera-size mask, the
// mask check, and the version query.
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "fitpick.h"
#include "plain_select.h"
#include "reference_select.h"

#if NAIL_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace nailbench {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kGroups = NAIL_GROUP_COUNT;

// A 1920x1080 frame with five elliptic nails (confidence highest at their
// centres) and 109 groups of 6 points each, spread around the nails so that
// some groups fit, some fail at their first point and some later.
struct Scene {
  uint32_t width = 1920, height = 1080, margin = 8, threshold = 128;
  Bytes mask, confidence;
  std::vector<uint32_t> points, offsets, members;
};

std::shared_ptr<Scene> make_scene() {
  auto s = std::make_shared<Scene>();
  const uint32_t w = s->width, h = s->height;
  s->mask.assign(size_t{w} * h, 0);
  s->confidence.assign(size_t{w} * h, 0);
  const double centres[5][2] = {{384, 378}, {672, 270}, {960, 238}, {1248, 292}, {1536, 486}};
  const double rx = 115, ry = 130;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      double best = 2.0;
      for (const auto& c : centres) {
        const double dx = (x - c[0]) / rx, dy = (y - c[1]) / ry;
        const double d = dx * dx + dy * dy;
        best = d < best ? d : best;
      }
      if (best < 1.0) {
        s->mask[size_t{y} * w + x] = 1;
        s->confidence[size_t{y} * w + x] = static_cast<uint8_t>(255 - 140 * best);
      }
    }
  std::mt19937 rng(109);
  std::uniform_real_distribution<double> spread(-1.1, 1.1);
  s->offsets.push_back(0);
  for (uint32_t g = 0; g < kGroups; ++g) {
    const auto& c = centres[g % 5];
    const double scale = g % 3 == 0 ? 0.5 : 1.0;  // a third stay near the middle
    for (int k = 0; k < 6; ++k) {
      const uint32_t x = static_cast<uint32_t>(c[0] + spread(rng) * rx * scale);
      const uint32_t y = static_cast<uint32_t>(c[1] + spread(rng) * ry * scale);
      s->members.push_back(static_cast<uint32_t>(s->points.size()));
      s->points.push_back(y * w + x);
    }
    s->offsets.push_back(static_cast<uint32_t>(s->members.size()));
  }
  return s;
}

void add_select() {
  const std::string title = "nail_select_109 1920x1080, margin 8";
  auto s = make_scene();
  const uint32_t point_count = static_cast<uint32_t>(s->points.size());
  const uint32_t member_count = static_cast<uint32_t>(s->members.size());
  auto ours = std::make_shared<Bytes>(point_count + NAIL_SELECTION_BYTES);
  auto theirs = std::make_shared<Bytes>(point_count + NAIL_SELECTION_BYTES);
  const auto run = [=](decltype(&nail_select_109) select, uint8_t* out) {
    select(s->mask.data(), s->confidence.data(), s->width, s->height, s->points.data(), point_count,
           s->offsets.data(), s->members.data(), member_count, s->margin, s->threshold, out,
           out + point_count);
  };
  run(nail_select_109, ours->data());
  run(nailref::select_109, theirs->data());
  expect_same(title, ours->data(), theirs->data(), ours->size());

  add(title, Role::kOurs, "", [=] { run(nail_select_109, ours->data()); });
  add(title, Role::kReference, "", [=] { run(nailref::select_109, theirs->data()); });
  // The yardstick of speed: the rules transcribed as written (verdict cache,
  // early exits, -O2). The naive reference above judges every member afresh.
  auto written = std::make_shared<Bytes>(point_count + NAIL_SELECTION_BYTES);
  run(nailref::select_109_as_written, written->data());
  expect_same(title, ours->data(), written->data(), ours->size());
  add(title, Role::kPeer, "plain transcription as written (-O2)",
      [=] { run(nailref::select_109_as_written, written->data()); });
#if NAIL_BENCH_OPENCV
  // The morphological route: threshold both maps, erode with the square,
  // then read each point's pixel. Erosion's constant border of 0 makes the
  // squares that leave the image fail, as the selection's rule does.
  struct Work {
    cv::Mat mask, confidence, marked, confident, usable, eroded;
    cv::Mat kernel;
    uint8_t selection[NAIL_SELECTION_BYTES];
  };
  auto work = std::make_shared<Work>();
  const int rows = static_cast<int>(s->height), cols = static_cast<int>(s->width);
  work->mask = cv::Mat(rows, cols, CV_8UC1, s->mask.data());
  work->confidence = cv::Mat(rows, cols, CV_8UC1, s->confidence.data());
  const int side = static_cast<int>(2 * s->margin + 1);
  work->kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, side));
  add(title, Role::kPeer, "OpenCV compare+erode 17x17+look-up", [=] {
    Work& k = *work;
    cv::compare(k.mask, 1, k.marked, cv::CMP_EQ);
    cv::compare(k.confidence, static_cast<double>(s->threshold), k.confident, cv::CMP_GE);
    cv::bitwise_and(k.marked, k.confident, k.usable);
    cv::erode(k.usable, k.eroded, k.kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
              cv::Scalar(0));
    for (uint8_t& b : k.selection) b = 0;
    for (uint32_t g = 0; g < kGroups; ++g) {
      bool fits = true;
      for (uint32_t m = s->offsets[g]; fits && m < s->offsets[g + 1]; ++m)
        fits = k.eroded.data[s->points[s->members[m]]] != 0;
      if (fits) k.selection[g / 8] |= static_cast<uint8_t>(1u << (g % 8));
    }
  });
#endif
}

void add_mask_valid() {
  const std::string title = "nail_mask_valid 1920x1080";
  auto s = make_scene();
  const uint32_t length = s->width * s->height;
  add(title, Role::kOurs, "", [=] {
    int32_t valid = nail_mask_valid(s->mask.data(), length);
    benchmark_sink(valid);
  });
  add(title, Role::kFloor, "", [=] { read_floor(s->mask.data(), length); });
}

}  // namespace

void register_selection() {
  add_select();
  add_mask_valid();
  add("nail_selection_abi_version", Role::kOurs, "", [] {
    int32_t version = nail_selection_abi_version();
    benchmark_sink(version);
  });
}

}  // namespace nailbench
