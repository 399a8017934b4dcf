// The guest side of the ARM counts: runs one workload in one form a given
// number of times, under qemu-arm with the count plugin. Two runs that differ
// only in the number of calls give one call's count by subtraction, so
// start-up, set-up and the first call's lazy symbol binding cancel.
//
//   nail_arm_counts list                      the workloads and their forms
//   nail_arm_counts check WORKLOAD            ours against the reference
//   nail_arm_counts run WORKLOAD FORM CALLS [MAPS]
//
// MAPS receives the process's memory map after the calls, from which the
// host side finds where each library was loaded. Forms: ours (the library
// export), ref (the plain transcription, compiled at -O2 like this file),
// floor (what the bytes the call must move cost at least).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fitpick.h"
#include "model_image.h"
#include "plain_select.h"
#include "reference_pixels.h"
#include "reference_select.h"
#include "rknn_api.h"
#include "segrun.h"

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "nail_arm_counts: %s\n", what.c_str());
  std::exit(1);
}

// A small generator: the inputs only need to be the same in every run.
struct Noise {
  uint32_t state;
  uint8_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<uint8_t>(state >> 24);
  }
};

// Five elliptic nails over the grid, confidence rising towards their centres
// and low noise outside, in integers (the emulated VFP makes doubles slow).
void nail_masks(uint32_t width, uint32_t height, Bytes& mask, Bytes& confidence) {
  mask.assign(size_t{width} * height, 0);
  confidence.assign(size_t{width} * height, 0);
  const uint32_t centres[5][2] = {{20, 35}, {35, 25}, {50, 22}, {65, 27}, {80, 45}};  // percent
  const int64_t rx = width * 6 / 100 + 1, ry = height * 12 / 100 + 1;
  Noise noise{7};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      int64_t best = 2 * rx * rx * ry * ry;
      for (const auto& c : centres) {
        const int64_t dx = int64_t{x} - c[0] * width / 100, dy = int64_t{y} - c[1] * height / 100;
        const int64_t d = dx * dx * ry * ry + dy * dy * rx * rx;
        best = d < best ? d : best;
      }
      const size_t i = size_t{y} * width + x;
      const int64_t whole = rx * rx * ry * ry;
      mask[i] = best < whole ? 1 : 0;
      confidence[i] = best < whole ? static_cast<uint8_t>(255 - 120 * best / whole)
                                   : static_cast<uint8_t>(noise.next() % 100);
    }
}

// ----------------------------------------------------------------- floors

void memset_floor(uint8_t* bytes, size_t n) {
  std::memset(bytes, 0, n);
  asm volatile("" : : "r"(bytes) : "memory");
}

#if defined(__ARM_NEON)
// The least a NEON loop can do, in assembly so that the count does not
// depend on the compiler: 32 bytes per iteration, n a multiple of 32.
// One read of n bytes: a load and the loop's two instructions.
void neon_read_floor(const uint8_t* bytes, size_t n) {
  asm volatile(
      "1: vld1.8 {d0-d3}, [%0]!\n"
      "   subs %1, %1, #32\n"
      "   bgt 1b\n"
      : "+r"(bytes), "+r"(n)
      :
      : "d0", "d1", "d2", "d3", "cc", "memory");
}

// Reads n bytes once and writes them to both outputs.
void neon_read_write_both_floor(const uint8_t* in, uint8_t* a, uint8_t* b, size_t n) {
  asm volatile(
      "1: vld1.8 {d0-d3}, [%0]!\n"
      "   vst1.8 {d0-d3}, [%1]!\n"
      "   vst1.8 {d0-d3}, [%2]!\n"
      "   subs %3, %3, #32\n"
      "   bgt 1b\n"
      : "+r"(in), "+r"(a), "+r"(b), "+r"(n)
      :
      : "d0", "d1", "d2", "d3", "cc", "memory");
}
#endif

// -------------------------------------------------------------- workloads

// One workload: set up once, then `form` runs one call of the given form.
struct Workload {
  virtual ~Workload() = default;
  virtual void run(const std::string& form) = 0;
  // Compares ours with the reference; a message when they differ.
  virtual std::string check() = 0;
};

void unknown_form(const std::string& form) { fail("no form '" + form + "' for this workload"); }

std::string compare(const char* what, const Bytes& ours, const Bytes& reference) {
  if (ours.size() != reference.size()) return std::string(what) + ": sizes differ";
  for (size_t i = 0; i < ours.size(); ++i)
    if (ours[i] != reference[i])
      return std::string(what) + ": byte " + std::to_string(i) + " is " + std::to_string(ours[i]) +
             ", the reference has " + std::to_string(reference[i]);
  return "";
}

constexpr uint32_t kCameraWidth = 1920, kCameraHeight = 1080;
constexpr uint32_t kCameraPixels = kCameraWidth * kCameraHeight;

struct Nv12 : Workload {
  uint32_t rw, rh;
  Bytes frame, rgb;
  Nv12(uint32_t w, uint32_t h)
      : rw(w), rh(h), frame(size_t{kCameraPixels} * 3 / 2), rgb(size_t{w} * h * 3) {
    Noise noise{kCameraWidth + w};
    for (uint8_t& b : frame) b = noise.next();
  }
  int32_t call(bool reference) {
    auto f = reference ? nailref::nv12_rgb : nail_nv12_rgb;
    return f(frame.data(), static_cast<uint32_t>(frame.size()), kCameraWidth, kCameraHeight,
             kCameraWidth, rgb.data(), static_cast<uint32_t>(rgb.size()), rw, rh);
  }
  void run(const std::string& form) override {
    if (form == "ours" || form == "ref") {
      if (call(form == "ref") != 0) fail("conversion refused");
    } else if (form == "floor") {
      memset_floor(rgb.data(), rgb.size());
    } else {
      unknown_form(form);
    }
  }
  std::string check() override {
    call(false);
    const Bytes ours = rgb;
    call(true);
    return compare("rgb", ours, rgb);
  }
};

struct Probability : Workload {
  static constexpr uint32_t kSide = 640, kCount = kSide * kSide;
  static constexpr int32_t kZeroPoint = -128;
  static constexpr float kScale = 1.0f / 256;
  Bytes quantised, out = Bytes(2 * size_t{kCount});
  Probability() {
    Bytes mask, confidence;
    nail_masks(kSide, kSide, mask, confidence);
    quantised.resize(kCount);
    for (uint32_t i = 0; i < kCount; ++i)
      quantised[i] = static_cast<uint8_t>(static_cast<int32_t>(confidence[i]) - 128);
  }
  int32_t call(bool reference) {
    auto f = reference ? nailref::probability_mask : nail_probability_mask;
    return f(reinterpret_cast<const int8_t*>(quantised.data()), kCount, kZeroPoint, kScale,
             out.data(), out.data() + kCount, kCount);
  }
  void run(const std::string& form) override {
    if (form == "ours" || form == "ref") {
      if (call(form == "ref") != 0) fail("probability mask refused");
#if defined(__ARM_NEON)
    } else if (form == "floor") {
      neon_read_write_both_floor(quantised.data(), out.data(), out.data() + kCount, kCount);
#endif
    } else {
      unknown_form(form);
    }
  }
  std::string check() override {
    call(false);
    const Bytes ours = out;
    call(true);
    return compare("mask and confidence", ours, out);
  }
};

struct MaskToCamera : Workload {
  uint32_t mw, mh, cw, ch;
  Bytes mask, confidence, out;
  MaskToCamera(uint32_t mw_, uint32_t mh_, uint32_t cw_, uint32_t ch_)
      : mw(mw_), mh(mh_), cw(cw_), ch(ch_), out(2 * size_t{cw_} * ch_) {
    nail_masks(mw, mh, mask, confidence);
  }
  int32_t call(bool reference) {
    auto f = reference ? nailref::mask_to_camera : nail_mask_to_camera;
    const uint32_t pixels = cw * ch;
    return f(mask.data(), confidence.data(), mw * mh, mw, mh, out.data(), out.data() + pixels,
             pixels, cw, ch);
  }
  void run(const std::string& form) override {
    if (form == "ours" || form == "ref") {
      if (call(form == "ref") != 0) fail("mapping refused");
    } else if (form == "floor" && cw * ch >= mw * mh) {
      memset_floor(out.data(), out.size());
#if defined(__ARM_NEON)
    } else if (form == "floor") {
      neon_read_floor(mask.data(), mask.size());
      neon_read_floor(confidence.data(), confidence.size());
#endif
    } else {
      unknown_form(form);
    }
  }
  std::string check() override {
    call(false);
    const Bytes ours = out;
    call(true);
    return compare("camera mask and confidence", ours, out);
  }
};

// 400 points on a grid well inside an all-nail frame of confidence 200, in
// 109 groups of 3 or 4: every point is judged, over its whole square.
struct Select : Workload {
  static constexpr uint32_t kPoints = 400, kGroups = NAIL_GROUP_COUNT, kMargin = 8,
                            kThreshold = 128;
  Bytes mask = Bytes(kCameraPixels, 1), confidence = Bytes(kCameraPixels, 200);
  std::vector<uint32_t> points, offsets, members;
  Bytes state = Bytes(kPoints), selection = Bytes(NAIL_SELECTION_BYTES);
  Select() {
    for (uint32_t p = 0; p < kPoints; ++p) {
      const uint32_t x = 100 + 85 * (p % 20), y = 60 + 48 * (p / 20);
      points.push_back(y * kCameraWidth + x);
      members.push_back(p);
    }
    for (uint32_t g = 0; g <= kGroups; ++g) offsets.push_back(g * kPoints / kGroups);
  }
  int32_t call(decltype(&nail_select_109) f) {
    return f(mask.data(), confidence.data(), kCameraWidth, kCameraHeight, points.data(), kPoints,
             offsets.data(), members.data(), kPoints, kMargin, kThreshold, state.data(),
             selection.data());
  }
  void run(const std::string& form) override {
    if (form == "ours") {
      if (call(nail_select_109) != 0) fail("selection refused");
    } else if (form == "ref") {
      if (call(nailref::select_109_as_written) != 0) fail("selection refused");
    } else {
      unknown_form(form);
    }
  }
  std::string check() override {
    call(nail_select_109);
    const Bytes ours_state = state, ours_selection = selection;
    call(nailref::select_109);
    std::string message =
        compare("point_state", ours_state, state) + compare("selection", ours_selection, selection);
    call(nailref::select_109_as_written);
    message += compare("point_state (as written)", ours_state, state) +
               compare("selection (as written)", ours_selection, selection);
    if (message.empty() && selection[13] != 0x1F) message = "not every group was selected";
    return message;
  }
};

struct MaskValid : Workload {
  Bytes mask, confidence;
  MaskValid() { nail_masks(kCameraWidth, kCameraHeight, mask, confidence); }
  void run(const std::string& form) override {
    if (form == "ours") {
      if (nail_mask_valid(mask.data(), kCameraPixels) != 1) fail("mask found invalid");
#if defined(__ARM_NEON)
    } else if (form == "floor") {
      neon_read_floor(mask.data(), mask.size());
#endif
    } else {
      unknown_form(form);
    }
  }
  std::string check() override {
    for (uint8_t b : mask)
      if (b > 1) return "the fixture holds a byte above 1";
    return nail_mask_valid(mask.data(), kCameraPixels) == 1 ? "" : "a valid mask was refused";
  }
};

// One frame on the stand-in runtime: camera 1920x1080, model input 320x320
// with rows padded to 336 pixels, output 160x160, a run that only writes a
// constant into its output. The reference runs the plain transforms around
// its own context on the same runtime.
struct Frame : Workload {
  static constexpr uint32_t kIn = 320, kInStride = 336, kOut = 160;
  Bytes model, nv12 = Bytes(size_t{kCameraPixels} * 3 / 2);
  Bytes camera_mask = Bytes(kCameraPixels), camera_confidence = Bytes(kCameraPixels);
  NailSession* session = nullptr;
  // The reference's context and buffers.
  rknn_context context = 0;
  rknn_tensor_attr input{}, output{};
  rknn_tensor_mem* input_mem = nullptr;
  rknn_tensor_mem* output_mem = nullptr;
  Bytes rgb = Bytes(size_t{kIn} * kIn * 3), mask = Bytes(kOut * kOut),
        confidence = Bytes(kOut * kOut);
  Bytes scratch = Bytes(size_t{kInStride} * kIn * 3);

  Frame() {
    rknn_standin::ModelDescription desc =
        rknn_standin::valid_model(kIn, kIn, kInStride, kOut, kOut);
    desc.run.mode = rknn_standin::RunMode::kConstant;
    desc.run.constant = 64;
    model = rknn_standin::build_model_image(desc);
    Noise noise{2};
    for (uint8_t& b : nv12) b = noise.next();
  }
  ~Frame() override {
    nail_session_close(&session);
    if (context != 0) {
      if (input_mem != nullptr) rknn_destroy_mem(context, input_mem);
      if (output_mem != nullptr) rknn_destroy_mem(context, output_mem);
      rknn_destroy(context);
    }
  }
  void ours() {
    if (session == nullptr &&
        nail_session_open(&session, model.data(), static_cast<uint32_t>(model.size()), kIn, kIn,
                          kOut, kOut) != 0)
      fail("session did not open");
    if (nail_session_frame(session, nv12.data(), static_cast<uint32_t>(nv12.size()), kCameraWidth,
                           kCameraHeight, kCameraWidth, camera_mask.data(),
                           camera_confidence.data(), kCameraPixels) != 0)
      fail("frame failed");
  }
  void open_reference() {
    if (rknn_init(&context, model.data(), static_cast<uint32_t>(model.size()), 0, nullptr) != 0)
      fail("stand-in refused the model");
    input.index = 0;
    output.index = 0;
    if (rknn_query(context, RKNN_QUERY_NATIVE_INPUT_ATTR, &input, sizeof input) != 0 ||
        rknn_query(context, RKNN_QUERY_NATIVE_NHWC_OUTPUT_ATTR, &output, sizeof output) != 0)
      fail("stand-in query failed");
    input.type = RKNN_TENSOR_UINT8;
    input.pass_through = 0;
    input_mem = rknn_create_mem(context, input.size_with_stride);
    output_mem = rknn_create_mem(context, output.size_with_stride);
    if (input_mem == nullptr || output_mem == nullptr ||
        rknn_set_io_mem(context, input_mem, &input) != 0 ||
        rknn_set_io_mem(context, output_mem, &output) != 0)
      fail("stand-in memory setup failed");
  }
  void reference() {
    if (context == 0) open_reference();
    std::memset(camera_mask.data(), 0, kCameraPixels);
    std::memset(camera_confidence.data(), 0, kCameraPixels);
    if (nailref::nv12_rgb(nv12.data(), static_cast<uint32_t>(nv12.size()), kCameraWidth,
                          kCameraHeight, kCameraWidth, rgb.data(),
                          static_cast<uint32_t>(rgb.size()), kIn, kIn) != 0)
      fail("reference conversion failed");
    uint8_t* in = static_cast<uint8_t*>(input_mem->virt_addr);
    std::memset(in, 0, input_mem->size);
    for (uint32_t r = 0; r < kIn; ++r)
      std::memcpy(in + size_t{r} * kInStride * 3, rgb.data() + size_t{r} * kIn * 3,
                  size_t{kIn} * 3);
    if (rknn_run(context, nullptr) != 0) fail("stand-in run failed");
    const uint32_t count = kOut * kOut;
    if (nailref::probability_mask(static_cast<const int8_t*>(output_mem->virt_addr), count,
                                  output.zp, output.scale, mask.data(), confidence.data(),
                                  count) != 0 ||
        nailref::mask_to_camera(mask.data(), confidence.data(), count, kOut, kOut,
                                camera_mask.data(), camera_confidence.data(), kCameraPixels,
                                kCameraWidth, kCameraHeight) != 0)
      fail("reference mask failed");
  }
  // The stages' floors one after the other: zeroing the camera buffers, the
  // RGB image, the input memory's fill and row copy, the run's output, the
  // model-size mask and confidence, the camera-size mask and confidence.
  void floor() {
    const size_t model_in = size_t{kIn} * kIn * 3, model_out = size_t{kOut} * kOut;
    memset_floor(camera_mask.data(), kCameraPixels);
    memset_floor(camera_confidence.data(), kCameraPixels);
    memset_floor(rgb.data(), model_in);
    memset_floor(scratch.data(), scratch.size());
    for (uint32_t r = 0; r < kIn; ++r)
      std::memcpy(scratch.data() + size_t{r} * kInStride * 3, rgb.data() + size_t{r} * kIn * 3,
                  size_t{kIn} * 3);
    memset_floor(mask.data(), model_out);
    memset_floor(mask.data(), model_out);
    memset_floor(confidence.data(), model_out);
    memset_floor(camera_mask.data(), kCameraPixels);
    memset_floor(camera_confidence.data(), kCameraPixels);
  }
  void run(const std::string& form) override {
    if (form == "ours")
      ours();
    else if (form == "ref")
      reference();
    else if (form == "floor")
      floor();
    else
      unknown_form(form);
  }
  std::string check() override {
    ours();
    const Bytes m = camera_mask, c = camera_confidence;
    reference();
    return compare("camera mask", m, camera_mask) +
           compare("camera confidence", c, camera_confidence);
  }
};

// The workloads, with what the table prints beside them: the bytes a call
// must read and write, and for the NEON build the peer's count (libyuv's
// NEON rows, counted once the same way; libyuv is not built here) and the
// board's speed goal.
struct Entry {
  const char* id;
  const char* forms;
  const char* title;
  uint64_t needed_bytes;
  const char* peer;    // "-" for none: "<instructions> <name>"
  const char* target;  // "-" for none: "<instructions>"
  std::unique_ptr<Workload> (*make)();
};

template <typename T, uint32_t... A>
std::unique_ptr<Workload> make() {
  return std::make_unique<T>(A...);
}

#if defined(__ARM_NEON)
#define NEON_FLOOR ",floor"
#else
#define NEON_FLOOR ""
#endif

const Entry kEntries[] = {
    {"a", "ours,ref,floor", "`nail_nv12_rgb` 1920x1080 to 1920x1080",
     1920ull * 1080 * 3 / 2 + 1920ull * 1080 * 3, "7030000 libyuv `NV12ToRAW`", "5600000",
     make<Nv12, 1920, 1080>},
    {"b", "ours,ref", "`nail_nv12_rgb` 1920x1080 to 320x320", 320ull * 320 * 3 * 2,
     "1080000 libyuv `NV12Scale`+`NV12ToRAW`", "860000", make<Nv12, 320, 320>},
    {"c", "ours,ref" NEON_FLOOR, "`nail_probability_mask` 640x640", 640ull * 640 * 3, "-", "510000",
     make<Probability>},
    {"d", "ours,ref,floor", "`nail_mask_to_camera` 320x320 to 1920x1080",
     320ull * 320 * 2 + 1920ull * 1080 * 2, "-", "1750000",
     make<MaskToCamera, 320, 320, 1920, 1080>},
    {"e", "ours,ref" NEON_FLOOR, "`nail_mask_to_camera` 1920x1080 to 320x320",
     1920ull * 1080 * 2 + 320ull * 320 * 2, "-", "1560000",
     make<MaskToCamera, 1920, 1080, 320, 320>},
    // f: both maps over every square, the table read and the verdicts and
    // selection written once.
    {"f", "ours,ref", "`nail_select_109` 400 points, margin 8",
     400ull * 289 * 2 + 400 * 4 * 2 + 110 * 4 + 400 + 14, "-", "760000", make<Select>},
    {"g", "ours,ref,floor", "`nail_session_frame` 1920x1080 (320x320 in, 160x160 out, stand-in)", 0,
     "-", "3900000", make<Frame>},
    {"v", "ours" NEON_FLOOR, "`nail_mask_valid` 1920x1080", 1920ull * 1080, "-", "-",
     make<MaskValid>},
};

const Entry& find(const char* id) {
  for (const Entry& e : kEntries)
    if (std::strcmp(e.id, id) == 0) return e;
  fail(std::string("no workload '") + id + "'");
}

void copy_maps(const char* path) {
  FILE* in = std::fopen("/proc/self/maps", "r");
  FILE* out = std::fopen(path, "w");
  if (in == nullptr || out == nullptr) fail("cannot copy the memory map");
  char line[512];
  while (std::fgets(line, sizeof line, in) != nullptr) std::fputs(line, out);
  std::fclose(in);
  std::fclose(out);
}

int usage() {
  std::fprintf(stderr,
               "usage: nail_arm_counts list | check WORKLOAD | run WORKLOAD FORM CALLS [MAPS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
    // g's bytes are the sum of its stages' floors, which the table takes
    // from the floor's own count; 0 here means "see the floor".
    for (const Entry& e : kEntries)
      std::printf("%s|%s|%llu|%s|%s|%s\n", e.id, e.forms,
                  static_cast<unsigned long long>(e.needed_bytes), e.peer, e.target, e.title);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "check") == 0) {
    const std::string message = find(argv[2]).make()->check();
    if (!message.empty())
      fail(std::string(argv[2]) + ": ours differs from the reference: " + message);
    return 0;
  }
  if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "run") == 0) {
    std::unique_ptr<Workload> w = find(argv[2]).make();
    const std::string form = argv[3];
    const long calls = std::strtol(argv[4], nullptr, 10);
    if (calls < 1) return usage();
    for (long i = 0; i < calls; ++i) w->run(form);
    if (argc == 6) copy_maps(argv[5]);
    return 0;
  }
  return usage();
}
