// The evaluation benchmark's programs:
//   eval_frames make DIR COUNT
//     writes COUNT varied photos of the sample scene (DIR/photos/NNN.png,
//     1280x720) and their truth masks (DIR/truth/NNN.png): the hand shifted
//     by up to 40 pixels, its brightness varied, seeded noise added, and in
//     every fourth frame one nail left out of the truth, so that settings and
//     frames change the scores.
//   eval_frames sweep DIR MODEL GROUPS [FRAMES]
//     runs the first FRAMES photos (default all) through the session and
//     times, per frame, the sweep's grid (one pass per margin) against the
//     2040 nail_select_109 calls it replaces (and the 8 on the truth),
//     checking every cell of the two equal; prints one line of figures.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fitpick.h"
#include "group_table.h"
#include "hand_scene.h"
#include "nv12_encode.h"
#include "png_file.h"
#include "segrun.h"
#include "sweep_grid.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A small seeded generator (xorshift), so every run writes the same set.
struct Random {
  // A nonzero state stays nonzero through the shifts and xors, while zero would stay zero and make
  // each draw 0, so the seed must not be zero.
  uint64_t state;
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 32);
  }
  // Both ends are included: between(-40, 40) takes next() % 81, which is 0 to 80, and adds low.
  // high must not be below low, since high = low - 1 would make the divisor zero.
  int32_t between(int32_t low, int32_t high) {
    return low + static_cast<int32_t>(next() % static_cast<uint32_t>(high - low + 1));
  }
};

// pixels must hold kWidth * kHeight * channels bytes, because only the pointer reaches the
// encoder. Encoding is finished before the file is opened, so a picture that cannot be encoded
// leaves an existing file untouched.
bool write_png_file(const std::string& path, const std::vector<uint8_t>& pixels,
                    uint32_t channels) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!nailscope::encode_png(pixels.data(), sample::kWidth, sample::kHeight, channels, 3, &bytes,
                             &error))
    return false;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first in the condition so that the file is closed even after a short write. Its
  // result counts too, because buffered bytes may reach the disk only then.
  return std::fclose(file) == 0 && ok;
}

// One generator runs through all frames, so each photo depends on the draws before it, and a
// smaller COUNT gives the same first photos as a larger one. Adding, removing or reordering a draw
// changes the set. The results of mkdir are not looked at, so directories that already exist are
// accepted.
int make(const std::string& dir, uint32_t count) {
  ::mkdir(dir.c_str(), 0755);
  ::mkdir((dir + "/photos").c_str(), 0755);
  ::mkdir((dir + "/truth").c_str(), 0755);
  const sample::HandScene scene;
  const std::vector<uint8_t> rgb = scene.render();
  const uint32_t w = sample::kWidth, h = sample::kHeight;
  Random random{0x9E3779B97F4A7C15ull};
  std::vector<uint8_t> photo(rgb.size()), truth(size_t{w} * h);
  for (uint32_t f = 0; f < count; ++f) {
    const int32_t dx = random.between(-40, 40), dy = random.between(-40, 40);
    const int32_t gain = random.between(85, 110);  // percent
    // Frames 3, 7, 11, 15 and 19 leave out nails 0 to 4 in turn, and frame 23 starts again at nail
    // 0. Only the truth loses the nail; the photo still shows it.
    const uint32_t left_out = f % 4 == 3 ? 1u << (f / 4 % 5) : 0;
    const std::vector<uint8_t> nails = scene.nail_mask(0x1Fu & ~left_out);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // The shift is applied backwards: each target pixel looks up its source, so no target is
        // left unset. With dx = 40, columns 0 to 39 have a negative sx and count as outside.
        const int32_t sx = static_cast<int32_t>(x) - dx, sy = static_cast<int32_t>(y) - dy;
        const bool inside =
            sx >= 0 && sy >= 0 && sx < static_cast<int32_t>(w) && sy < static_cast<int32_t>(h);
        // The 0 for an outside pixel only keeps the index in range; both uses of s test inside
        // first.
        const size_t s = inside ? size_t(sy) * w + size_t(sx) : 0;
        const size_t d = size_t{y} * w + x;
        for (uint32_t c = 0; c < 3; ++c) {
          // Pixels uncovered by the shift get one fixed colour, which then goes through the same
          // gain and noise as the scene.
          const int32_t base = inside ? rgb[s * 3 + c] : (c == 0 ? 46 : c == 1 ? 52 : 64);
          // The value is kept signed and wide until the clamp, since it can leave the byte range
          // both ways: 255 at gain 110 gives 280, plus 6 is 286, stored as 255; 0 with noise -6 is
          // stored as 0.
          const int32_t v = base * gain / 100 + random.between(-6, 6);
          photo[d * 3 + c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
        truth[d] = inside && nails[s] != 0 ? 255 : 0;
      }
    // Sixteen bytes hold even the longest 32-bit number: ten digits, ".png" and the ending zero
    // make 15. The padding to three digits keeps text order equal to frame order up to frame 999,
    // which photo_names relies on when it sorts.
    char name[16];
    std::snprintf(name, sizeof name, "%03u.png", f);
    if (!write_png_file(dir + "/photos/" + name, photo, 3) ||
        !write_png_file(dir + "/truth/" + name, truth, 1)) {
      std::fprintf(stderr, "eval_frames: cannot write %s/*/%s\n", dir.c_str(), name);
      return 1;
    }
  }
  std::printf("eval_frames: wrote %u photos and truth masks of %ux%u into %s\n", count, w, h,
              dir.c_str());
  return 0;
}

// A file that cannot be opened gives the same empty result as an empty file, so the caller cannot
// tell them apart.
std::vector<uint8_t> read_all(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  uint8_t chunk[65536];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(file);
  return bytes;
}

// readdir promises no order, so the names are sorted to make a limited run take the same photos
// each time. A directory that cannot be opened gives an empty list.
std::vector<std::string> photo_names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int sweep(const std::string& dir, const std::string& model_path, const std::string& groups_path,
          uint32_t limit) {
  const uint32_t w = sample::kWidth, h = sample::kHeight, pixels = w * h;
  const std::vector<uint8_t> model = read_all(model_path);
  const nailscope::GroupTable table = nailscope::read_group_table(groups_path, w, h);
  NailSession* session = nullptr;
  if (nail_session_open(&session, model.data(), static_cast<uint32_t>(model.size()), 320, 320, 160,
                        160) != 0) {
    std::fprintf(stderr, "eval_frames: the model does not open\n");
    return 1;
  }
  const uint32_t points = static_cast<uint32_t>(table.point_pixels.size());
  const uint32_t members = static_cast<uint32_t>(table.group_members.size());
  nailscope::GridJudge grid(table.point_pixels.data(), points, table.group_offsets.data(),
                            table.group_members.data(), w, h);
  std::vector<uint8_t> rgb, nv12, mask(pixels), confidence(pixels), truth(pixels), truth_rgb,
      full(pixels, 255), state(points);
  std::vector<nailscope::GridCell> fast(nailscope::kGridMargins * nailscope::kGridThresholds),
      calls(fast.size());
  double grid_ms = 0, calls_ms = 0;
  uint32_t frames = 0;
  for (const std::string& name : photo_names(dir + "/photos")) {
    if (frames == limit) break;
    nailscope::PngSize size;
    std::string error;
    if (!nailscope::read_png_rgb(dir + "/photos/" + name, 4096, &size, &rgb, &error) ||
        !nailscope::read_png_rgb(dir + "/truth/" + name, 4096, &size, &truth_rgb, &error)) {
      std::fprintf(stderr, "eval_frames: %s: %s\n", name.c_str(), error.c_str());
      return 1;
    }
    // The reader delivers three bytes per pixel even for the grey truth, so the first of each
    // three is enough. The stored 255 becomes 1, the value the selection takes as nail.
    for (uint32_t i = 0; i < pixels; ++i) truth[i] = truth_rgb[i * 3] != 0;
    nailscope::rgb_to_nv12(rgb.data(), w, h, w, 0, &nv12);
    if (nail_session_frame(session, nv12.data(), static_cast<uint32_t>(nv12.size()), w, h, w,
                           mask.data(), confidence.data(), pixels) != 0)
      return 1;
    // The clock starts after the session has produced its mask and confidence, so both forms are
    // timed on the same finished maps. Each time also includes adding the results to the running
    // totals.
    Clock::time_point start = Clock::now();
    nailscope::FrameGrid g;
    grid.judge(mask.data(), confidence.data(), truth.data(), &g);
    nailscope::add_grid(g, fast.data());
    grid_ms += ms_since(start);

    // The 2040-call form: per margin the truth once, then every threshold.
    start = Clock::now();
    for (uint32_t m = 1; m <= nailscope::kGridMargins; ++m) {
      // One bit per group: 14 bytes have 112 bits, enough for the 109 groups.
      uint8_t admissible[14], selection[14];
      // Confidence 255 everywhere meets threshold 255 everywhere, so only the truth mask and the
      // margin decide here. The result therefore holds for all thresholds of this margin and is
      // computed once.
      nail_select_109(truth.data(), full.data(), w, h, table.point_pixels.data(), points,
                      table.group_offsets.data(), table.group_members.data(), members, m, 255,
                      state.data(), admissible);
      for (uint32_t t = 1; t <= nailscope::kGridThresholds; ++t) {
        nail_select_109(mask.data(), confidence.data(), w, h, table.point_pixels.data(), points,
                        table.group_offsets.data(), table.group_members.data(), members, m, t,
                        state.data(), selection);
        // Cells lie margin by margin: margin 1, threshold 255 is cell 254, and margin 2, threshold
        // 1 is cell 255. The error message below turns the index back the same way, and add_grid
        // must use this order too for the comparison to hold.
        nailscope::GridCell& c = calls[(m - 1) * nailscope::kGridThresholds + (t - 1)];
        for (uint32_t gr = 0; gr < nailscope::kGridGroups; ++gr) {
          // Group 10, for example, is bit 2 of byte 1.
          const bool s = selection[gr / 8] >> (gr % 8) & 1, a = admissible[gr / 8] >> (gr % 8) & 1;
          c.selected += s;
          c.admissible += a;
          // A group is unsafe when selected though the truth does not admit it, and missed in the
          // opposite case. In each cell selected - unsafe therefore equals admissible - missed:
          // both count the groups on which the two agree.
          c.unsafe += s && !a;
          c.missed += a && !s;
        }
      }
    }
    calls_ms += ms_since(start);
    ++frames;
  }
  nail_session_close(&session);
  // The totals over all frames are compared, so a mismatch names the first differing cell but not
  // the frame it came from.
  for (size_t i = 0; i < fast.size(); ++i)
    if (fast[i].selected != calls[i].selected || fast[i].admissible != calls[i].admissible ||
        fast[i].unsafe != calls[i].unsafe || fast[i].missed != calls[i].missed) {
      std::fprintf(stderr,
                   "eval_frames: the grid differs from nail_select_109 at margin %zu, "
                   "threshold %zu\n",
                   i / 255 + 1, i % 255 + 1);
      return 1;
    }
  uint64_t distinct = 0, unsafe = 0;
  for (size_t i = 0; i < fast.size(); ++i) {
    // This counts runs of equal selected totals, not different values: 9, 9, 7, 7, 9 gives 3. The
    // first cell of a margin is compared with the last cell of the margin before it.
    distinct += i == 0 || fast[i].selected != fast[i - 1].selected;
    unsafe += fast[i].unsafe;
  }
  std::printf(
      "frames %u grid_ms %.4f calls_ms %.4f cells_equal 2040 distinct_rows %llu "
      "unsafe_total %llu\n",
      frames, grid_ms / frames, calls_ms / frames, static_cast<unsigned long long>(distinct),
      static_cast<unsigned long long>(unsafe));
  return frames == 0 ? 1 : 0;
}

}  // namespace

// Status 2 means wrong usage, while make and sweep return 1 when the work itself fails. The
// argument counts must match exactly, so a surplus argument also ends in the usage text.
int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "make" && argc == 4) return make(argv[2], static_cast<uint32_t>(std::atoi(argv[3])));
  if (verb == "sweep" && (argc == 5 || argc == 6))
    return sweep(argv[2], argv[3], argv[4],
                 argc == 6 ? static_cast<uint32_t>(std::atoi(argv[5])) : 0);
  std::fprintf(stderr,
               "usage: eval_frames make DIR COUNT\n"
               "       eval_frames sweep DIR MODEL GROUPS [FRAMES]\n");
  return 2;
}
