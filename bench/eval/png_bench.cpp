// The PNG pictures' compression: fast_zlib_stream against zlib's level 1
// with its run-length strategy (the form nailscope wrote before), on the
// same filtered rows of each picture given, and encode_png's level 1
// against its level 2 (zlib, the same run-length stream as its level 1).
// Every stream of ours is inflated by zlib and checked against the rows
// before anything is timed; each time is the fastest of the rounds (the
// four take turns), and all ratios come from this one run.
//   png_bench [--rounds N] PICTURE.png...
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fast_deflate.h"
#include "png_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_of(const std::function<void()>& work) {
  const Clock::time_point start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The fastest of `rounds` runs of each, the works taking turns, so that a
// machine shared with other work slows all of them alike.
std::vector<double> fastest_ms(uint32_t rounds, const std::vector<std::function<void()>>& works) {
  std::vector<double> best(works.size(), 1e300);
  for (uint32_t r = 0; r < rounds; ++r)
    for (size_t w = 0; w < works.size(); ++w) best[w] = std::min(best[w], ms_of(works[w]));
  return best;
}

bool zlib_rle(const std::vector<uint8_t>& rows, std::vector<uint8_t>* out) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return false;
  out->resize(deflateBound(&z, rows.size()));
  z.next_in = const_cast<Bytef*>(rows.data());
  z.avail_in = static_cast<uInt>(rows.size());
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  const bool ok = deflate(&z, Z_FINISH) == Z_STREAM_END;
  out->resize(z.total_out);
  deflateEnd(&z);
  return ok;
}

bool inflates_to(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& rows) {
  std::vector<uint8_t> back(rows.size() + 1);
  uLongf size = back.size();
  return uncompress(back.data(), &size, stream.data(), stream.size()) == Z_OK &&
         size == rows.size() && std::memcmp(back.data(), rows.data(), size) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t rounds = 30;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--rounds") == 0) {
    rounds = static_cast<uint32_t>(std::max(1, std::atoi(argv[2])));
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: png_bench [--rounds N] PICTURE.png...\n");
    return 2;
  }
  std::printf(
      "| picture | size | zlib 1 RLE bytes | ours | size ratio | zlib ms | ours ms | speed-up "
      "| encode_png level 2 ms | level 1 ms | speed-up |\n"
      "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (int a = first; a < argc; ++a) {
    nailscope::PngSamples picture;
    std::string error;
    if (!nailscope::read_png_samples(argv[a], 8192, &picture, &error)) {
      std::fprintf(stderr, "png_bench: %s: %s\n", argv[a], error.c_str());
      return 1;
    }
    if (picture.bytes_per_sample != 1 || picture.palette ||
        (picture.channels != 1 && picture.channels != 3)) {
      std::fprintf(stderr, "png_bench: %s: not 8-bit grey or RGB\n", argv[a]);
      return 1;
    }
    const uint32_t w = picture.width, h = picture.height, c = picture.channels;
    std::vector<uint8_t> rows(size_t{h} * (size_t{w} * c + 1)), ours, zlib, png;
    nailscope::up_filter_rows(picture.data.data(), w, h, c, rows.data());
    nailscope::fast_zlib_stream(rows.data(), rows.size(), c, &ours);
    if (!zlib_rle(rows, &zlib) || !inflates_to(ours, rows)) {
      std::fprintf(stderr, "png_bench: %s: a stream does not inflate to the rows\n", argv[a]);
      return 1;
    }
    const uint8_t* pixels = picture.data.data();
    const std::vector<double> ms =
        fastest_ms(rounds, {[&] { zlib_rle(rows, &zlib); },
                            [&] {
                              ours.clear();
                              nailscope::fast_zlib_stream(rows.data(), rows.size(), c, &ours);
                            },
                            [&] { nailscope::encode_png(pixels, w, h, c, 2, &png, &error); },
                            [&] { nailscope::encode_png(pixels, w, h, c, 1, &png, &error); }});
    const double zlib_ms = ms[0], ours_ms = ms[1], level2_ms = ms[2], level1_ms = ms[3];
    // The file and its folder: every frame's pictures have the same names.
    std::string name = argv[a];
    const size_t slash = name.find_last_of('/');
    const size_t folder =
        slash == 0 || slash == std::string::npos ? slash : name.find_last_of('/', slash - 1);
    if (folder != std::string::npos) name = name.substr(folder + 1);
    std::printf(
        "| %s | %ux%ux%u | %zu | %zu | %.3f | %.2f | %.2f | %.1fx | %.2f | %.2f | %.1fx |\n",
        name.c_str(), w, h, c, zlib.size(), ours.size(),
        static_cast<double>(ours.size()) / zlib.size(), zlib_ms, ours_ms, zlib_ms / ours_ms,
        level2_ms, level1_ms, level2_ms / level1_ms);
  }
  return 0;
}
