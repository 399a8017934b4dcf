// Every row form of the build against its plain form, and the plain forms
// against the simplest statement of each kernel, at the widths around each
// vector length (16 and 32 bytes) and at 1 and 4096, on random and on
// edge-valued data. Inputs end at a guard page (camera rows also start
// right after one, as row 0 of a frame does) and are sealed read-only;
// outputs are followed by sentinel bytes that must stay untouched and
// preceded by a canary.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cpu_sets.h"
#include "guarded_buffer.h"
#include "row_sets.h"
#include "rows_select.h"
#include "x86_cpu.h"

namespace {

using nailtest::Guard;
using nailtest::GuardedBuffer;
using nailtest::RowSet;
using Bytes = std::vector<uint8_t>;

constexpr size_t kSlack = 64;         // sentinel bytes after every output
constexpr size_t kRoom = 256 * 1024;  // largest buffer: 4096 bytes repeated 48 times

std::vector<uint32_t> widths() {
  std::vector<uint32_t> w = {1, 2, 3, 7, 8, 9};
  for (uint32_t k = 1; k <= 8; ++k) w.insert(w.end(), {16 * k - 1, 16 * k, 16 * k + 1});
  w.insert(w.end(), {4095, 4096});
  return w;
}

// Camera rows end right before an inaccessible page, or start right after
// one (row 0 of a frame), so a read past either end faults.
constexpr Guard kGuards[] = {Guard::kAfter, Guard::kBefore};
const char* guard_name(Guard g) { return g == Guard::kAfter ? "after" : "before"; }

enum class Data { kRandom, kEdges };
constexpr Data kData[] = {Data::kRandom, Data::kEdges};
const char* data_name(Data d) { return d == Data::kRandom ? "random" : "edges"; }

// Bytes of one kind: random, or drawn from the values where the arithmetic
// turns (the ends of the byte range, BT.601's 16 and 235, the chroma zero).
Bytes make_bytes(std::mt19937& rng, size_t n, Data data) {
  static const uint8_t kEdgeValues[] = {0, 1, 2, 15, 16, 17, 127, 128, 129, 235, 236, 254, 255};
  Bytes b(n);
  for (auto& v : b)
    v = data == Data::kRandom ? static_cast<uint8_t>(rng())
                              : kEdgeValues[rng() % sizeof kEdgeValues];
  return b;
}

Bytes make_mask(std::mt19937& rng, size_t n, Data data) {
  Bytes b(n);
  // Edge data: long runs of one value, so that whole vectors are all 0 or 1.
  for (size_t i = 0; i < n; ++i)
    b[i] = data == Data::kRandom ? static_cast<uint8_t>(rng() & 1u)
                                 : static_cast<uint8_t>((i / 37) & 1u);
  return b;
}

// Buffers placed anew for every call: inputs sealed, outputs with slack.
class Slots {
 public:
  uint8_t* input(size_t slot, const Bytes& bytes, Guard guard = Guard::kAfter) {
    GuardedBuffer& b = at(slot);
    b.place(bytes.size(), nailtest::kSentinel, nailtest::kCanary, guard);
    b.assign(bytes);
    b.seal();
    return b.data();
  }
  // An in-place row: it ends at the guard page, so no byte past it is
  // touched either way.
  uint8_t* row(size_t slot, const Bytes& bytes) {
    GuardedBuffer& b = at(slot);
    b.place(bytes.size());
    b.assign(bytes);
    return b.data();
  }
  uint8_t* output(size_t slot, size_t size) {
    GuardedBuffer& b = at(slot);
    b.place(size + kSlack);
    sizes_[slot] = size;
    return b.data();
  }
  // The written bytes of an output or row; the slack and the canary must be
  // as placed.
  Bytes written(size_t slot) {
    GuardedBuffer& b = at(slot);
    const size_t size = sizes_.count(slot) ? sizes_[slot] : b.size();
    EXPECT_TRUE(b.all_from(size, nailtest::kSentinel)) << "bytes written past the row";
    EXPECT_TRUE(b.canary_intact()) << "bytes written before the row";
    sizes_.erase(slot);
    return Bytes(b.data(), b.data() + size);
  }

 private:
  GuardedBuffer& at(size_t slot) {
    while (slots_.size() <= slot)
      slots_.push_back(std::make_unique<GuardedBuffer>(GuardedBuffer::Room{kRoom}));
    return *slots_[slot];
  }
  std::vector<std::unique_ptr<GuardedBuffer>> slots_;
  std::map<size_t, size_t> sizes_;
};

// Runs a test body for the plain set against the definitions (in every
// build), then for every SIMD set of the build, each against plain.
template <typename Body>
void for_each_set(Body body) {
  {
    SCOPED_TRACE("form plain against the definitions");
    std::printf("[ forms    ] plain against definitions\n");
    body(nailtest::plain_set(), nailtest::definition_set());
  }
  for (const RowSet& set : nailtest::simd_sets()) {
    SCOPED_TRACE(std::string("form ") + set.name);
    std::printf("[ forms    ] %s against plain\n", set.name);
    body(set, nailtest::plain_set());
  }
}

// Whether some set of the build has a form of a shortcut (a kernel that
// sets may go without).
template <typename Kernel>
bool has_form_somewhere(Kernel* RowSet::*kernel) {
  if (nailtest::plain_set().*kernel != nullptr) return true;
  for (const RowSet& set : nailtest::simd_sets())
    if (set.*kernel != nullptr) return true;
  return false;
}

#define CASE_TRACE(...)                              \
  char trace_[160];                                  \
  std::snprintf(trace_, sizeof trace_, __VA_ARGS__); \
  SCOPED_TRACE(trace_)

// ------------------------------------------------------------ NV12 to RGB

TEST(KernelForms, Nv12Row) {
  for_each_set([](const RowSet& form, const RowSet& plain) {
    std::mt19937 rng(1);
    Slots s;
    for (uint32_t width : widths())
      for (Data data : kData)
        for (Guard guard : kGuards) {
          CASE_TRACE("width %u, %s, guard %s", width, data_name(data), guard_name(guard));
          const uint8_t* luma = s.input(0, make_bytes(rng, width, data), guard);
          const uint8_t* chroma = s.input(1, make_bytes(rng, (width + 1) & ~1u, data), guard);
          plain.nv12_row_rgb(luma, chroma, s.output(2, 3 * width), width);
          form.nv12_row_rgb(luma, chroma, s.output(3, 3 * width), width);
          ASSERT_EQ(s.written(2), s.written(3));
        }
  });
}

// Every chroma pair, each with luma values at the ends of the luma range
// and where the vector forms' 16-bit sums turn (C = 0, C near 220 where
// 149C leaves int16), in full-width rows and in sampled rows of the same
// columns.
TEST(KernelForms, Nv12EveryChroma) {
  static const uint8_t kLuma[] = {0,   15,  16,  17,  64,  128, 200, 219,
                                  220, 234, 235, 236, 237, 254, 255, 100};
  constexpr uint32_t kWidth = 4096;  // 2048 pairs a row
  std::vector<uint16_t> identity(kWidth);
  for (uint32_t x = 0; x < kWidth; ++x) identity[x] = static_cast<uint16_t>(x);
  for_each_set([&](const RowSet& form, const RowSet& plain) {
    Slots s;
    for (uint32_t lumas = 0; lumas < sizeof kLuma; lumas += 2)
      for (uint32_t first_pair = 0; first_pair < 65536; first_pair += kWidth / 2) {
        CASE_TRACE("luma %u, %u, pairs from %u", kLuma[lumas], kLuma[lumas + 1], first_pair);
        Bytes luma(kWidth), chroma(kWidth);
        for (uint32_t p = 0; p < kWidth / 2; ++p) {
          luma[2 * p] = kLuma[lumas];
          luma[2 * p + 1] = kLuma[lumas + 1];
          chroma[2 * p] = static_cast<uint8_t>((first_pair + p) >> 8);
          chroma[2 * p + 1] = static_cast<uint8_t>(first_pair + p);
        }
        // Rows against the guard page after them and before them in turn.
        const Guard guard = kGuards[first_pair / (kWidth / 2) % 2];
        const uint8_t* l = s.input(0, luma, guard);
        const uint8_t* c = s.input(1, chroma, guard);
        plain.nv12_row_rgb(l, c, s.output(2, 3 * kWidth), kWidth);
        const Bytes want = s.written(2);
        form.nv12_row_rgb(l, c, s.output(3, 3 * kWidth), kWidth);
        ASSERT_EQ(s.written(3), want) << "full-width row";
        form.sampled_row_rgb(l, c, identity.data(), s.output(3, 3 * kWidth), kWidth);
        ASSERT_EQ(s.written(3), want) << "sampled row";
      }
  });
}

TEST(KernelForms, SampledRow) {
  for_each_set([](const RowSet& form, const RowSet& plain) {
    std::mt19937 rng(2);
    Slots s;
    for (uint32_t count : widths())
      for (Data data : kData)
        for (Guard guard : kGuards) {
          CASE_TRACE("count %u, %s, guard %s", count, data_name(data), guard_name(guard));
          const uint32_t camera_width = 2 + 2 * (rng() % 2048);
          std::vector<uint16_t> columns(count);
          for (auto& c : columns) c = static_cast<uint16_t>(rng() % camera_width);
          const uint8_t* luma = s.input(0, make_bytes(rng, camera_width, data), guard);
          const uint8_t* chroma = s.input(1, make_bytes(rng, camera_width, data), guard);
          plain.sampled_row_rgb(luma, chroma, columns.data(), s.output(2, 3 * count), count);
          form.sampled_row_rgb(luma, chroma, columns.data(), s.output(3, 3 * count), count);
          ASSERT_EQ(s.written(2), s.written(3));
        }
  });
}

// Tables that step evenly by 2..8 from an odd or even first column, in a
// camera row that ends right after the last column: the loads must stop
// there. Placed right after a guard page, the row shows a load that starts
// before it. A strided row is the sampled row of its table.
TEST(KernelForms, StridedRow) {
  if (!has_form_somewhere(&RowSet::strided_row_rgb)) GTEST_SKIP() << "no set has strided rows";
  for_each_set([](const RowSet& form, const RowSet& plain) {
    if (form.strided_row_rgb == nullptr) return;
    std::mt19937 rng(3);
    Slots s;
    for (uint32_t step = 2; step <= nailrows::kMaxStride; ++step)
      for (uint32_t count : widths()) {
        if (count < 16 || step * (count - 1) + 16 > 4096) continue;
        for (uint32_t first = 0; first < 2; ++first)
          for (Guard guard : kGuards) {
            CASE_TRACE("step %u, count %u, first %u, guard %s", step, count, first,
                       guard_name(guard));
            const uint32_t last = first + step * (count - 1);
            const uint32_t camera_width = (last + 2) & ~1u;
            std::vector<uint16_t> columns(count);
            for (uint32_t i = 0; i < count; ++i)
              columns[i] = static_cast<uint16_t>(first + step * i);
            ASSERT_EQ(plain.strided_step(columns.data(), count), step);
            nailrows::StridedShuffles shuffles;
            form.prepare_strided(first, step, &shuffles);
            const Data data = count % 2 ? Data::kEdges : Data::kRandom;
            const uint8_t* luma = s.input(0, make_bytes(rng, camera_width, data), guard);
            const uint8_t* chroma = s.input(1, make_bytes(rng, camera_width, data), guard);
            plain.sampled_row_rgb(luma, chroma, columns.data(), s.output(2, 3 * count), count);
            form.strided_row_rgb(luma, chroma, shuffles, camera_width, columns.data(),
                                 s.output(3, 3 * count), count);
            ASSERT_EQ(s.written(2), s.written(3));
          }
      }
  });
}

// The column table of camera_width onto rgb_width, as the conversion
// builds it (by repeated double-precision addition).
std::vector<uint16_t> column_table(uint32_t camera_width, uint32_t rgb_width) {
  const double step = static_cast<double>(camera_width) / rgb_width;
  std::vector<uint16_t> columns(rgb_width);
  double position = step * 0.5;
  for (auto& c : columns) {
    c = static_cast<uint16_t>(position);
    position += step;
  }
  return columns;
}

// Only tables that step evenly by 2..8 over their whole length, with 16
// entries or more, may take the strided rows.
TEST(KernelCases, StridedStep) {
  struct Case {
    const char* name;
    std::vector<uint16_t> columns;
    uint32_t step;
  };
  std::vector<uint16_t> off_at_end = column_table(64, 32);  // 1 + 2i
  off_at_end.back() = static_cast<uint16_t>(off_at_end.back() - 1);
  const Case cases[] = {
      {"halving, 1 + 2i", column_table(64, 32), 2},
      {"thirds, 1 + 3i", column_table(192, 64), 3},
      {"eighths, 4 + 8i", column_table(256, 32), 8},
      {"even steps of 9, 4 + 9i", column_table(198, 22), 0},
      {"steps of 6 and 7", column_table(200, 30), 0},
      {"15 entries", column_table(30, 15), 0},
      {"identity", column_table(32, 32), 0},
      {"last entry off", off_at_end, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nailtest::plain_set().strided_step(c.columns.data(),
                                                 static_cast<uint32_t>(c.columns.size())),
              c.step);
    for (const RowSet& set : nailtest::simd_sets())
      EXPECT_EQ(set.strided_step(c.columns.data(), static_cast<uint32_t>(c.columns.size())), c.step)
          << set.name;
  }
  EXPECT_EQ(column_table(198, 22)[1] - column_table(198, 22)[0], 9);
}

// --------------------------------------------------------------- row copies

TEST(KernelForms, CopyRow) {
  for_each_set([](const RowSet& form, const RowSet& plain) {
    std::mt19937 rng(4);
    Slots s;
    for (uint32_t count : widths()) {
      for (uint32_t n : {count, 3 * count}) {  // also the RGB rows' lengths
        CASE_TRACE("count %u", n);
        const uint8_t* from = s.input(0, make_bytes(rng, n, Data::kRandom));
        plain.copy_row(from, s.output(1, n), n);
        form.copy_row(from, s.output(2, n), n);
        ASSERT_EQ(s.written(1), s.written(2));
      }
    }
  });
}

TEST(KernelForms, ReplicateRow) {
  for_each_set([](const RowSet& form, const RowSet& plain) {
    std::mt19937 rng(5);
    Slots s;
    for (uint32_t width : widths())
      for (uint32_t copies : {1u, 2u, 3u, 5u}) {
        CASE_TRACE("width %u, copies %u", width, copies);
        Bytes row = make_bytes(rng, width * (copies + 1), Data::kRandom);
        plain.replicate_row(s.row(0, row), width, copies);
        form.replicate_row(s.row(1, row), width, copies);
        ASSERT_EQ(s.written(0), s.written(1));
      }
  });
}

// ------------------------------------------------------- probability mask

TEST(KernelForms, Int8Range) {
  for_each_set([](const RowSet& form, const RowSet& plain) {
    std::mt19937 rng(6);
    Slots s;
    for (uint32_t count : widths())
      for (uint32_t extreme = 0; extreme < 4; ++extreme) {
        CASE_TRACE("count %u, extreme %u", count, extreme);
        // 0: random; 1, 2: -128 or 127 only in the last value (the tail);
        // 3: narrow values around 0.
        Bytes b = make_bytes(rng, count, Data::kRandom);
        if (extreme == 1 || extreme == 2) {
          for (auto& v : b) v = static_cast<uint8_t>(1 + rng() % 100);
          b.back() = extreme == 1 ? 0x80 : 0x7F;
        } else if (extreme == 3) {
          for (auto& v : b) v = static_cast<uint8_t>(rng() % 3 - 1);
        }
        const auto* values = reinterpret_cast<const int8_t*>(s.input(0, b));
        int8_t plain_low = 0, plain_high = 0, low = 0, high = 0;
        plain.int8_range(values, count, &plain_low, &plain_high);
        form.int8_range(values, count, &low, &high);
        ASSERT_EQ(low, plain_low);
        ASSERT_EQ(high, plain_high);
      }
  });
}

// The least q whose probability reaches one half, 128 when none does.
int32_t lowest_marked(int32_t zero_point, float scale) {
  for (int32_t q = -128; q < 128; ++q)
    if (static_cast<float>(q - zero_point) * scale >= 0.5f) return q;
  return 128;
}

struct Quantisation {
  int32_t zero_point;
  float scale;
  int32_t highest;  // values lie in zero_point..highest
};

// Quantisations whose values all dequantise into 0..1: the common ones, the
// ends of the range, only 127 marked and none marked, a scale above 1 with
// every value at the zero point, and a subnormal scale.
std::vector<Quantisation> quantisations(std::mt19937& rng) {
  // clang-format off
  std::vector<Quantisation> q = {
      {-128, 1.0f / 256, 127}, {-128, 1.0f / 255, 127}, {-128, 1.0f / 128, 0},
      {0, 1.0f / 127, 127},    {127, 1.0f, 127},        {126, 0.5f, 127},
      {-128, 1.0f / 1024, 127}, {-128, 2.0f, -128},     {-128, 1e-40f, 127},
      {-1, 0.5f, 1},
      // A scale whose confidences no 16-bit multiplier gives exactly.
      {-128, 0x1.92defap-9f, 127},
  };
  // clang-format on
  for (int k = 0; k < 6; ++k) {
    const int32_t zero_point = static_cast<int32_t>(rng() % 256) - 128;
    const int32_t highest = zero_point + static_cast<int32_t>(rng() % (128 - zero_point));
    const float top = highest > zero_point ? 1.0f / static_cast<float>(highest - zero_point) : 4.0f;
    q.push_back({zero_point, top * static_cast<float>(1 + rng() % 1000) / 1000.0f, highest});
  }
  return q;
}

TEST(KernelForms, DequantiseRow) {
  for_each_set([](const RowSet& form, const RowSet& plain) {
    std::mt19937 rng(7);
    Slots s;
    for (const Quantisation& qz : quantisations(rng)) {
      const int32_t marked = lowest_marked(qz.zero_point, qz.scale);
      for (uint32_t count : widths()) {
        CASE_TRACE("zero point %d, scale %a, count %u", qz.zero_point, qz.scale, count);
        Bytes b(count);
        for (auto& v : b)
          v = static_cast<uint8_t>(qz.zero_point +
                                   static_cast<int32_t>(rng() % (qz.highest - qz.zero_point + 1)));
        const auto* q = reinterpret_cast<const int8_t*>(s.input(0, b));
        plain.dequantise_row(q, count, qz.zero_point, qz.scale, marked, s.output(1, count),
                             s.output(2, count));
        form.dequantise_row(q, count, qz.zero_point, qz.scale, marked, s.output(3, count),
                            s.output(4, count));
        ASSERT_EQ(s.written(1), s.written(3)) << "mask";
        ASSERT_EQ(s.written(2), s.written(4)) << "confidence";
      }
    }
  });
}

// --------------------------------------------------------- mask to camera

TEST(KernelForms, BytesBinary) {
  for_each_set([](const RowSet& form, const RowSet& plain) {
    std::mt19937 rng(8);
    Slots s;
    for (uint32_t count : widths())
      for (uint8_t stray : {uint8_t{0}, uint8_t{2}, uint8_t{255}, uint8_t{128}}) {
        CASE_TRACE("count %u, stray %u", count, stray);
        Bytes b = make_mask(rng, count, Data::kRandom);
        if (stray != 0) b[rng() % count] = stray;
        const uint8_t* bytes = s.input(0, b);
        ASSERT_EQ(form.bytes_binary(bytes, count), plain.bytes_binary(bytes, count));
        ASSERT_EQ(plain.bytes_binary(bytes, count), stray == 0);
      }
    // One bad byte at every position of two whole 64-byte blocks (the
    // widest step of the vector forms) and of the tail after them.
    for (uint32_t count : {64u, 145u})
      for (uint32_t at = 0; at < count; ++at)
        for (uint8_t stray : {uint8_t{2}, uint8_t{255}, uint8_t{128}}) {
          CASE_TRACE("count %u, %u at %u", count, stray, at);
          Bytes b = make_mask(rng, count, Data::kRandom);
          b[at] = stray;
          const uint8_t* bytes = s.input(0, b);
          ASSERT_FALSE(form.bytes_binary(bytes, count));
        }
  });
}

TEST(KernelForms, CoverRowPremask) {
  for_each_set([](const RowSet& form, const RowSet& plain) {
    std::mt19937 rng(9);
    Slots s;
    for (uint32_t count : widths())
      for (Data data : kData) {
        CASE_TRACE("count %u, %s", count, data_name(data));
        const Bytes mask = make_mask(rng, count, data);
        const Bytes confidence = make_bytes(rng, count, data);
        const uint8_t* m = s.input(0, mask);
        const uint8_t* c = s.input(1, confidence);
        plain.cover_row_premask(m, c, s.output(2, count), s.output(3, count), count);
        form.cover_row_premask(m, c, s.output(4, count), s.output(5, count), count);
        const Bytes plain_mask = s.written(2), plain_confidence = s.written(3);
        ASSERT_EQ(s.written(4), plain_mask);
        ASSERT_EQ(s.written(5), plain_confidence);
        // In place, as the outputs may be the inputs.
        uint8_t* mask_row = s.row(6, mask);
        uint8_t* confidence_row = s.row(7, confidence);
        form.cover_row_premask(mask_row, confidence_row, mask_row, confidence_row, count);
        ASSERT_EQ(s.written(6), plain_mask);
        ASSERT_EQ(s.written(7), plain_confidence);
      }
  });
}

TEST(KernelForms, CoverRowMin2) {
  for_each_set([](const RowSet& form, const RowSet& plain) {
    std::mt19937 rng(10);
    Slots s;
    for (uint32_t count : widths())
      for (Data data : kData) {
        CASE_TRACE("count %u, %s", count, data_name(data));
        const uint8_t* in[4] = {
            s.input(0, make_mask(rng, count, data)), s.input(1, make_bytes(rng, count, data)),
            s.input(2, make_mask(rng, count, data)), s.input(3, make_bytes(rng, count, data))};
        plain.cover_row_min2(in[0], in[1], in[2], in[3], s.output(4, count), s.output(5, count),
                             count);
        form.cover_row_min2(in[0], in[1], in[2], in[3], s.output(6, count), s.output(7, count),
                            count);
        ASSERT_EQ(s.written(4), s.written(6));
        ASSERT_EQ(s.written(5), s.written(7));
      }
  });
}

TEST(KernelForms, CoverRowsPremasked) {
  for_each_set([](const RowSet& form, const RowSet& plain) {
    std::mt19937 rng(11);
    Slots s;
    for (uint32_t count : widths())
      for (uint32_t rows : {1u, 2u, 3u, 7u}) {
        for (Data data : kData) {
          CASE_TRACE("count %u, rows %u, %s", count, rows, data_name(data));
          const uint32_t stride = count + rng() % 3;
          const size_t size = static_cast<size_t>(rows - 1) * stride + count;
          const uint8_t* m = s.input(0, make_mask(rng, size, data));
          const uint8_t* c = s.input(1, make_bytes(rng, size, data));
          plain.cover_rows_premasked(m, c, stride, rows, s.output(2, count), s.output(3, count),
                                     count);
          form.cover_rows_premasked(m, c, stride, rows, s.output(4, count), s.output(5, count),
                                    count);
          ASSERT_EQ(s.written(2), s.written(4));
          ASSERT_EQ(s.written(3), s.written(5));
        }
      }
  });
}

// Factors with and without a vector form (2^a * 3^b up to 24 have one), 19
// among those without.
TEST(KernelForms, RepeatBytes) {
  std::vector<uint32_t> factors;
  for (uint32_t f = 1; f <= 25; ++f) factors.push_back(f);
  factors.insert(factors.end(), {27u, 32u, 36u, 48u});
  for_each_set([&](const RowSet& form, const RowSet& plain) {
    std::mt19937 rng(12);
    Slots s;
    for (uint32_t count : widths())
      for (uint32_t factor : factors) {
        if (static_cast<size_t>(count) * factor > 4096 * 48) continue;
        CASE_TRACE("count %u, factor %u", count, factor);
        const uint8_t* in = s.input(0, make_bytes(rng, count, Data::kRandom));
        plain.repeat_bytes(in, count, factor, s.output(1, count * factor));
        form.repeat_bytes(in, count, factor, s.output(2, count * factor));
        ASSERT_EQ(s.written(1), s.written(2));
      }
  });
}

TEST(KernelForms, WindowMinSpan) {
  for_each_set([](const RowSet& form, const RowSet& plain) {
    std::mt19937 rng(13);
    Slots s;
    for (uint32_t count : widths())
      for (uint32_t span : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 16u, 33u, 65u, 66u})
        for (Data data : kData) {
          CASE_TRACE("count %u, span %u, %s", count, span, data_name(data));
          const Bytes row = make_bytes(rng, count, data);
          plain.window_min_span(s.row(0, row), count, span);
          form.window_min_span(s.row(1, row), count, span);
          ASSERT_EQ(s.written(0), s.written(1));
        }
  });
}

// Offsets of the widening steps: powers of two and the remainders that
// make up whole factors such as 15 (8 + 7) and 31 (16 + 15).
TEST(KernelForms, WindowMinWiden) {
  for_each_set([](const RowSet& form, const RowSet& plain) {
    std::mt19937 rng(14);
    Slots s;
    for (uint32_t count : widths())
      for (uint32_t offset : {1u, 2u, 3u, 4u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 64u})
        for (Data data : kData) {
          CASE_TRACE("count %u, offset %u, %s", count, offset, data_name(data));
          const Bytes row = make_bytes(rng, count, data);
          plain.window_min_widen(s.row(0, row), count, offset);
          form.window_min_widen(s.row(1, row), count, offset);
          ASSERT_EQ(s.written(0), s.written(1));
        }
  });
}

// Steps of the whole reduction factors, small (2..8, after window_min_span)
// and large (15, 31 and others, after widening); counts of 16k + 15 among
// the widths.
TEST(KernelForms, PickEvery) {
  for_each_set([](const RowSet& form, const RowSet& plain) {
    std::mt19937 rng(15);
    Slots s;
    for (uint32_t count : widths())
      for (uint32_t step : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u}) {
        const size_t size = static_cast<size_t>(step) * (count - 1) + 1;
        if (size > 4096) continue;
        CASE_TRACE("count %u, step %u", count, step);
        const uint8_t* m = s.input(0, make_mask(rng, size, Data::kRandom));
        const uint8_t* c = s.input(1, make_bytes(rng, size, Data::kRandom));
        plain.pick_every(m, c, step, s.output(2, count), s.output(3, count), count);
        form.pick_every(m, c, step, s.output(4, count), s.output(5, count), count);
        ASSERT_EQ(s.written(2), s.written(4));
        ASSERT_EQ(s.written(3), s.written(5));
      }
  });
}

// Block minima, in every set that has a form of them (the NEON set), against
// the two passes that they replace: window_min_span then pick_every.
// Factors with and without a vector form.
TEST(KernelForms, BlockMin) {
  if (!has_form_somewhere(&RowSet::block_min)) GTEST_SKIP() << "no set has block minima";
  for_each_set([](const RowSet& form, const RowSet& plain) {
    if (form.block_min == nullptr) return;
    std::mt19937 rng(16);
    Slots s;
    for (uint32_t count : widths())
      for (uint32_t factor : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        if (count * factor > 4096 * 4) continue;
        for (Data data : kData) {
          CASE_TRACE("count %u, factor %u, %s", count, factor, data_name(data));
          const size_t size = static_cast<size_t>(count) * factor;
          const Bytes mask = make_mask(rng, size, data), confidence = make_bytes(rng, size, data);
          Bytes two_mask = mask, two_confidence = confidence;
          plain.window_min_span(two_mask.data(), static_cast<uint32_t>(size), factor);
          plain.window_min_span(two_confidence.data(), static_cast<uint32_t>(size), factor);
          Bytes want_mask(count), want_confidence(count);
          plain.pick_every(two_mask.data(), two_confidence.data(), factor, want_mask.data(),
                           want_confidence.data(), count);
          const uint8_t* m = s.input(0, mask);
          const uint8_t* c = s.input(1, confidence);
          form.block_min(m, c, factor, s.output(2, count), s.output(3, count), count);
          ASSERT_EQ(s.written(2), want_mask);
          ASSERT_EQ(s.written(3), want_confidence);
        }
      }
  });
}

// The set the transforms call is one that this test holds to plain (or
// plain itself), and the forms are named in the output.
TEST(KernelForms, SelectedSetIsTested) {
  std::string names = "plain";
  for (const RowSet& set : nailtest::simd_sets()) names += std::string(" ") + set.name;
  const char* selected = nailtest::selected_set_name();
  std::printf("[ forms    ] this build: %s; the transforms call: %s\n", names.c_str(),
              selected ? selected : "(a set not in the table)");
  RecordProperty("forms", names);
  EXPECT_NE(selected, nullptr);
}

// ------------------------------------------------------ x86 set choice

// The decoding of cpuid and XCR0 on chosen register values, so that a
// wrong bit shows on any machine: each needed bit alone and missing from
// all ones, beside neighbouring bits (SSE3, SSE4.2, BMI1) that must not
// count.
TEST(X86Cpu, DecodesFeatureBits) {
  using namespace nailrows::x86;
  // Leaf 1 ecx.
  constexpr uint32_t kSse3Bit = 1u << 0, kSsse3Bit = 1u << 9, kSse41Bit = 1u << 19;
  constexpr uint32_t kSse42Bit = 1u << 20, kOsxsaveBit = 1u << 27, kAvxBit = 1u << 28;
  // Leaf 7 ebx.
  constexpr uint32_t kBmi1Bit = 1u << 3, kAvx2Bit = 1u << 5;
  constexpr uint32_t kXmmYmm = 7u;  // x87, SSE and AVX state
  constexpr uint32_t kAll = 0xFFFFFFFFu;
  const uint32_t leaf1 = kSsse3Bit | kSse41Bit | kOsxsaveBit | kAvxBit;
  struct Case {
    const char* name;
    uint32_t highest_leaf, leaf1_ecx, xcr0, leaf7_ebx;
    Set set;
  };
  const Case cases[] = {
      {"nothing", 7, 0, 0, 0, kSse2},
      {"SSE3 and SSE4.2 without SSSE3", 7, kSse3Bit | kSse42Bit | kSse41Bit, 0, 0, kSse2},
      {"SSSE3 alone", 7, kSsse3Bit, 0, 0, kSse2},
      {"SSE4.1 alone", 7, kSse41Bit, 0, 0, kSse2},
      {"SSSE3 and SSE4.1", 7, kSsse3Bit | kSse41Bit, 0, 0, kSse41},
      {"every needed bit alone", 7, leaf1, kXmmYmm, kAvx2Bit, kAvx2},
      {"all ones", kAll, kAll, kAll, kAll, kAvx2},
      {"all ones but SSSE3", kAll, kAll & ~kSsse3Bit, kAll, kAll, kSse2},
      {"all ones but SSE4.1", kAll, kAll & ~kSse41Bit, kAll, kAll, kSse2},
      {"all ones but OSXSAVE", kAll, kAll & ~kOsxsaveBit, kAll, kAll, kSse41},
      {"all ones but AVX", kAll, kAll & ~kAvxBit, kAll, kAll, kSse41},
      {"all ones but AVX2", kAll, kAll, kAll, kAll & ~kAvx2Bit, kSse41},
      {"XCR0 without the AVX state", 7, leaf1, 3u, kAvx2Bit, kSse41},
      {"XCR0 without the SSE state", 7, leaf1, 5u, kAvx2Bit, kSse41},
      {"XCR0 all but the AVX state", kAll, kAll, kAll & ~4u, kAll, kSse41},
      {"no leaf 7", 6, leaf1, kXmmYmm, kAvx2Bit, kSse41},
      {"BMI1 without AVX2", 7, leaf1, kXmmYmm, kBmi1Bit, kSse41},
  };
  for (const Case& c : cases)
    EXPECT_EQ(set_from_features(c.highest_leaf, c.leaf1_ecx, c.xcr0, c.leaf7_ebx), c.set) << c.name;
}

// Whether the loader may read XCR0 at all, the one read that faults on a CPU
// or OS without OSXSAVE: bit 27 of leaf 1's ecx alone, not its neighbours
// (XSAVE, the CPU's own bit, and AVX).
TEST(X86Cpu, ReadsXcr0OnlyWhereTheOsEnabledIt) {
  using nailrows::x86::xcr0_readable;
  constexpr uint32_t kXsaveBit = 1u << 26, kOsxsaveBit = 1u << 27, kAvxBit = 1u << 28;
  const struct {
    const char* name;
    uint32_t leaf1_ecx;
    bool readable;
  } cases[] = {
      {"nothing", 0, false},
      {"OSXSAVE alone", kOsxsaveBit, true},
      {"XSAVE alone", kXsaveBit, false},
      {"AVX alone", kAvxBit, false},
      {"XSAVE and AVX without OSXSAVE", kXsaveBit | kAvxBit, false},
      {"all ones", 0xFFFFFFFFu, true},
      {"all ones but OSXSAVE", ~kOsxsaveBit, false},
  };
  for (const auto& c : cases) EXPECT_EQ(xcr0_readable(c.leaf1_ecx), c.readable) << c.name;
}

// The choice on this machine against what the compiler's runtime reads
// from the CPU (it too asks the OS for the AVX state), and, in the
// dispatching build, the forms the loader bound.
TEST(X86Cpu, ChoiceIsWhatTheCpuReports) {
#if defined(__x86_64__)
  using namespace nailrows::x86;
  const Set want = static_cast<Set>(nailtest::cpu_best_x86_set());
  const char* const names[] = {"sse2", "sse41", "avx2"};
  std::printf("[ cpu      ] this CPU reports %s\n", names[want]);
  EXPECT_EQ(best_set(), want);
#if NAIL_ROWS_X86_DISPATCH
  const char* bound = nailrows::x86::bound_set_name();
  EXPECT_STREQ(bound ? bound : "(several sets)", names[want]);
#endif
#else
  GTEST_SKIP() << "not an x86 CPU";
#endif
}

}  // namespace
