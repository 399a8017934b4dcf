// Cases for the three transforms of libsegrun, at the camera and model sizes
// of a frame.
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "reference_pixels.h"
#include "segrun.h"

#if NAIL_BENCH_LIBYUV
#include <libyuv.h>
#endif
#if NAIL_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace nailbench {
namespace {

using Bytes = std::vector<uint8_t>;

std::string size_text(uint32_t w, uint32_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

// The C++ standard fixes the output of mt19937, so a seed gives the same bytes with every standard
// library. The cast keeps the low 8 bits of each draw.
Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// A mask of five elliptic "nails" over the grid, with confidence rising
// towards their centres and low noise outside.
struct MaskPair {
  // Both planes are width * height bytes, row by row without padding; the mask holds 0 or 1.
  uint32_t width, height;
  Bytes mask, confidence;
};

// The ellipses are given as fractions of the width and height, so the picture keeps its layout at
// each size. The noise generator is drawn from only outside the nails, in row order.
MaskPair nail_masks(uint32_t width, uint32_t height) {
  MaskPair m{width, height, Bytes(size_t{width} * height), Bytes(size_t{width} * height)};
  const double centres[5][2] = {{0.2, 0.35}, {0.35, 0.25}, {0.5, 0.22}, {0.65, 0.27}, {0.8, 0.45}};
  std::mt19937 rng(7);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // best becomes the smallest squared distance to a centre, scaled so that 1.0 is the
      // ellipse's edge. The start value 2.0 stands for outside, and capping larger distances there
      // changes nothing.
      double best = 2.0;
      for (const auto& c : centres) {
        // Adding 0.5 measures from the middle of the pixel. The half axes are 0.06 of the width
        // and 0.12 of the height, which at 160x160 is 9.6 by 19.2 pixels.
        const double dx = (x + 0.5) / width - c[0], dy = (y + 0.5) / height - c[1];
        const double d = (dx * dx) / (0.06 * 0.06) + (dy * dy) / (0.12 * 0.12);
        best = d < best ? d : best;
      }
      const size_t i = size_t{y} * width + x;
      m.mask[i] = best < 1.0 ? 1 : 0;
      // Inside, the value falls from 255 at a centre to no less than 135 near the edge; outside it
      // is 0 to 99. The gap keeps nails and noise apart for a cut at half of the range, which
      // add_probability uses.
      m.confidence[i] =
          best < 1.0 ? static_cast<uint8_t>(255 - 120 * best) : static_cast<uint8_t>(rng() % 100);
    }
  return m;
}

// ------------------------------------------------------------ NV12 to RGB

void add_nv12(uint32_t cw, uint32_t ch, uint32_t rw, uint32_t rh) {
  // Ours and the reference each run once on the same frame and are compared before any case is
  // registered. The chroma plane has half the rows of the luma plane, so the camera sizes must be
  // even.
  const std::string title = "nail_nv12_rgb " + size_text(cw, ch) + " to " + size_text(rw, rh);
  const uint32_t stride = cw;
  // Rows have no padding here, and the frame takes one and a half bytes per pixel: 3110400 bytes
  // at 1920x1080. The seed comes from the widths, so each registered size pair gets its own noise.
  auto frame = std::make_shared<Bytes>(random_bytes(size_t{stride} * ch * 3 / 2, cw + rw));
  const uint32_t frame_size = static_cast<uint32_t>(frame->size());
  const uint32_t capacity = rw * rh * 3;
  auto ours = std::make_shared<Bytes>(capacity);
  auto theirs = std::make_shared<Bytes>(capacity);
  nail_nv12_rgb(frame->data(), frame_size, cw, ch, stride, ours->data(), capacity, rw, rh);
  nailref::nv12_rgb(frame->data(), frame_size, cw, ch, stride, theirs->data(), capacity, rw, rh);
  expect_same(title, ours->data(), theirs->data(), capacity);

  // The lambda copies the shared pointers, so the buffers outlive this function for as long as the
  // lambda exists.
  add(title, Role::kOurs, "", [=] {
    nail_nv12_rgb(frame->data(), frame_size, cw, ch, stride, ours->data(), capacity, rw, rh);
  });
  add(title, Role::kReference, "", [=] {
    nailref::nv12_rgb(frame->data(), frame_size, cw, ch, stride, theirs->data(), capacity, rw, rh);
  });
  add(title, Role::kFloor, "", [=] { write_floor(ours->data(), capacity); });

  // These are plain pointers into the frame and own nothing. A [=] capture takes only names used
  // in the body, so the peers below capture keep = frame explicitly; without it the frame could be
  // freed before they run.
  const uint8_t* y_plane = frame->data();
  const uint8_t* uv_plane = frame->data() + size_t{stride} * ch;
  const bool same = cw == rw && ch == rh;
#if NAIL_BENCH_LIBYUV
  // libyuv's RAW is bytes R, G, B in memory, our layout.
  if (same) {
    add(title, Role::kPeer, "libyuv NV12ToRAW", [=, keep = frame] {
      libyuv::NV12ToRAW(y_plane, static_cast<int>(stride), uv_plane, static_cast<int>(stride),
                        theirs->data(), static_cast<int>(rw * 3), static_cast<int>(rw),
                        static_cast<int>(rh));
    });
  } else {
    // Width in bytes of a row of interleaved U and V pairs, rounded up to whole pairs: 320 stays
    // 320, while 321 would give 322.
    const uint32_t uv_w = (rw + 1) / 2 * 2;
    // The small frame holds its luma plane first and the chroma rows right behind it: for 320x320
    // that is 102400 + 51200 bytes.
    auto small = std::make_shared<Bytes>(size_t{rw} * rh + size_t{uv_w} * ((rh + 1) / 2));
    add(title, Role::kPeer, "libyuv NV12Scale(none)+NV12ToRAW", [=, keep = frame] {
      uint8_t* sy = small->data();
      uint8_t* suv = small->data() + size_t{rw} * rh;
      // No filter means picking samples without blending, the counterpart of the nearest mode in
      // the OpenCV peer.
      libyuv::NV12Scale(y_plane, static_cast<int>(stride), uv_plane, static_cast<int>(stride),
                        static_cast<int>(cw), static_cast<int>(ch), sy, static_cast<int>(rw), suv,
                        static_cast<int>(uv_w), static_cast<int>(rw), static_cast<int>(rh),
                        libyuv::kFilterNone);
      libyuv::NV12ToRAW(sy, static_cast<int>(rw), suv, static_cast<int>(uv_w), theirs->data(),
                        static_cast<int>(rw * 3), static_cast<int>(rw), static_cast<int>(rh));
    });
  }
#endif
#if NAIL_BENCH_OPENCV
  // Allocated once outside the timed work; OpenCV reuses an output of fitting size and type. It is
  // held by pointer because values captured by a lambda are const in its body, while the target of
  // the pointer stays writable.
  auto rgb_mat = std::make_shared<cv::Mat>(static_cast<int>(rh), static_cast<int>(rw), CV_8UC3);
  // A header over the frame's bytes, with no copy and no ownership. The const_cast is needed
  // because the constructor takes a non-const pointer; the peers use the matrix only as a source.
  const cv::Mat y_mat(static_cast<int>(ch), static_cast<int>(cw), CV_8UC1,
                      const_cast<uint8_t*>(y_plane), stride);
  // One element is a U and V pair, so 960 columns fill the same 1920-byte row and the step stays
  // the luma stride.
  const cv::Mat uv_mat(static_cast<int>(ch / 2), static_cast<int>(cw / 2), CV_8UC2,
                       const_cast<uint8_t*>(uv_plane), stride);
  if (same) {
    add(title, Role::kPeer, "OpenCV cvtColorTwoPlane", [=, keep = frame] {
      cv::cvtColorTwoPlane(y_mat, uv_mat, *rgb_mat, cv::COLOR_YUV2RGB_NV12);
    });
  } else {
    auto small_y = std::make_shared<cv::Mat>(static_cast<int>(rh), static_cast<int>(rw), CV_8UC1);
    auto small_uv =
        std::make_shared<cv::Mat>(static_cast<int>(rh / 2), static_cast<int>(rw / 2), CV_8UC2);
    add(title, Role::kPeer, "OpenCV resize(nearest)+cvtColorTwoPlane", [=, keep = frame] {
      cv::resize(y_mat, *small_y, small_y->size(), 0, 0, cv::INTER_NEAREST);
      cv::resize(uv_mat, *small_uv, small_uv->size(), 0, 0, cv::INTER_NEAREST);
      cv::cvtColorTwoPlane(*small_y, *small_uv, *rgb_mat, cv::COLOR_YUV2RGB_NV12);
    });
  }
#endif
}

// ------------------------------------------------------- probability mask

void add_probability(uint32_t w, uint32_t h) {
  // Mask and confidence share one buffer, the mask in the first count bytes and the confidence
  // behind it, so a single comparison covers both outputs.
  const std::string title = "nail_probability_mask " + size_text(w, h);
  const uint32_t count = w * h;
  // With these values a stored q means (q + 128) / 256: -128 is probability 0 and 127 is 255/256.
  const int32_t zero_point = -128;
  const float scale = 1.0f / 256;
  auto input = std::make_shared<Bytes>(count);
  {
    // Model-like output: the nail probabilities of the mask fixture.
    const MaskPair m = nail_masks(w, h);
    // Subtracting 128 makes the probability equal to confidence / 256. Confidence 200 is stored as
    // 72 and read as 0.78125; confidence 99 is stored as -29 and read as about 0.387, below the
    // cut at 0.5.
    for (uint32_t i = 0; i < count; ++i)
      (*input)[i] = static_cast<uint8_t>(static_cast<int32_t>(m.confidence[i]) - 128);
  }
  // A signed view of the same bytes, without ownership, which is why the lambdas that use q also
  // capture keep = input.
  const int8_t* q = reinterpret_cast<const int8_t*>(input->data());
  auto ours = std::make_shared<Bytes>(2 * size_t{count});
  auto theirs = std::make_shared<Bytes>(2 * size_t{count});
  nail_probability_mask(q, count, zero_point, scale, ours->data(), ours->data() + count, count);
  nailref::probability_mask(q, count, zero_point, scale, theirs->data(), theirs->data() + count,
                            count);
  expect_same(title, ours->data(), theirs->data(), 2 * size_t{count});

  add(title, Role::kOurs, "", [=, keep = input] {
    nail_probability_mask(q, count, zero_point, scale, ours->data(), ours->data() + count, count);
  });
  add(title, Role::kReference, "", [=, keep = input] {
    nailref::probability_mask(q, count, zero_point, scale, theirs->data(), theirs->data() + count,
                              count);
  });
  add(title, Role::kFloor, "", [=] { write_floor(ours->data(), 2 * size_t{count}); });
#if NAIL_BENCH_OPENCV
  const cv::Mat q_mat(static_cast<int>(h), static_cast<int>(w), CV_8SC1, input->data());
  auto p = std::make_shared<cv::Mat>(static_cast<int>(h), static_cast<int>(w), CV_32FC1);
  auto m = std::make_shared<cv::Mat>(static_cast<int>(h), static_cast<int>(w), CV_8UC1);
  auto c = std::make_shared<cv::Mat>(static_cast<int>(h), static_cast<int>(w), CV_8UC1);
  add(title, Role::kPeer, "OpenCV convertTo+compare+convertTo", [=, keep = input] {
    // convertTo computes q * scale + offset, and the offset is 128 / 256 = 0.5, so 72 becomes
    // 0.28125 + 0.5 = 0.78125.
    q_mat.convertTo(*p, CV_32F, scale, -zero_point * scale);
    // OpenCV writes 255 where the test holds, not the 1 used in the masks here, so this peer's
    // output is not byte for byte comparable with ours.
    cv::compare(*p, 0.5, *m, cv::CMP_GE);
    p->convertTo(*c, CV_8U, 255.0);
  });
#endif
}

// --------------------------------------------------------- mask to camera

void add_mask_to_camera(uint32_t mw, uint32_t mh, uint32_t cw, uint32_t ch) {
  const std::string title = "nail_mask_to_camera " + size_text(mw, mh) + " to " + size_text(cw, ch);
  auto source = std::make_shared<MaskPair>(nail_masks(mw, mh));
  const uint32_t count = mw * mh;
  const uint32_t pixels = cw * ch;
  auto ours = std::make_shared<Bytes>(2 * size_t{pixels});
  auto theirs = std::make_shared<Bytes>(2 * size_t{pixels});
  // The body uses source and ours by name, so the copied lambda holds both shared pointers and can
  // be registered below without an extra capture.
  const auto run_ours = [=] {
    nail_mask_to_camera(source->mask.data(), source->confidence.data(), count, mw, mh, ours->data(),
                        ours->data() + pixels, pixels, cw, ch);
  };
  run_ours();
  nailref::mask_to_camera(source->mask.data(), source->confidence.data(), count, mw, mh,
                          theirs->data(), theirs->data() + pixels, pixels, cw, ch);
  expect_same(title, ours->data(), theirs->data(), 2 * size_t{pixels});

  add(title, Role::kOurs, "", run_ours);
  add(title, Role::kReference, "", [=] {
    nailref::mask_to_camera(source->mask.data(), source->confidence.data(), count, mw, mh,
                            theirs->data(), theirs->data() + pixels, pixels, cw, ch);
  });
  // The floor is taken on the larger side. From 320x320 to 1920x1080 it writes two planes of
  // 2073600 bytes; in the other direction the output is small, so it reads the two source planes
  // instead.
  if (pixels >= count)
    add(title, Role::kFloor, "", [=] { write_floor(ours->data(), 2 * size_t{pixels}); });
  else
    add(title, Role::kFloor, "", [=] {
      read_floor(source->mask.data(), count);
      read_floor(source->confidence.data(), count);
    });
#if NAIL_BENCH_OPENCV
  // Both headers point into source without owning it, so the peer captures keep = source.
  const cv::Mat m(static_cast<int>(mh), static_cast<int>(mw), CV_8UC1, source->mask.data());
  const cv::Mat c(static_cast<int>(mh), static_cast<int>(mw), CV_8UC1, source->confidence.data());
  auto out_m = std::make_shared<cv::Mat>(static_cast<int>(ch), static_cast<int>(cw), CV_8UC1);
  auto out_c = std::make_shared<cv::Mat>(static_cast<int>(ch), static_cast<int>(cw), CV_8UC1);
  add(title, Role::kPeer, "OpenCV resize(nearest) x2", [=, keep = source] {
    cv::resize(m, *out_m, out_m->size(), 0, 0, cv::INTER_NEAREST);
    cv::resize(c, *out_c, out_c->size(), 0, 0, cv::INTER_NEAREST);
  });
#endif
}

}  // namespace

// The first NV12 case has equal sizes and registers the peers that only convert; the next two
// register those that scale first. Among the mask cases, 1920x1080 to 320x320 is the one that
// shrinks and so gets the reading floor.
void register_transforms() {
  add_nv12(1920, 1080, 1920, 1080);
  add_nv12(1920, 1080, 320, 320);
  add_nv12(1920, 1080, 640, 640);
  add_probability(640, 640);
  add_probability(160, 160);
  add_mask_to_camera(320, 320, 1920, 1080);
  add_mask_to_camera(1920, 1080, 320, 320);
  add_mask_to_camera(160, 160, 1920, 1080);
}

}  // namespace nailbench
