// Scoring against ground truth and the threshold/margin sweep, on fixtures
// whose figures are known by construction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "fitpick.h"
#include "group_layout.h"
#include "hand_scene.h"
#include "sweep.h"
#include "truth_score.h"

namespace {

using nailscope::GroupJudge;
using nailscope::GroupTable;
using nailscope::SelectionVerdict;

TEST(MaskAgreement, CountsAndRatios) {
  struct Case {
    std::vector<uint8_t> predicted, truth;
    double iou, precision, recall;
  };
  const Case cases[] = {
      {{1, 1, 0, 0}, {1, 0, 1, 0}, 1.0 / 3, 0.5, 0.5},
      {{1, 1, 1, 0}, {255, 7, 0, 0}, 2.0 / 3, 2.0 / 3, 1.0},  // any nonzero truth is a nail
      {{2, 255, 1, 0}, {1, 1, 1, 0}, 1.0 / 3, 1.0, 1.0 / 3},  // only 1 is a predicted nail
      {{0, 0, 0, 0}, {0, 0, 0, 0}, 1.0, 1.0, 1.0},            // nothing to get wrong
      {{0, 0, 0, 0}, {1, 0, 0, 0}, 0.0, 1.0, 0.0},
  };
  for (const Case& c : cases) {
    const nailscope::MaskAgreement a =
        nailscope::compare_masks(c.predicted.data(), c.truth.data(), 4);
    EXPECT_DOUBLE_EQ(a.iou(), c.iou);
    EXPECT_DOUBLE_EQ(a.precision(), c.precision);
    EXPECT_DOUBLE_EQ(a.recall(), c.recall);
  }
}

TEST(SelectionVerdict, UnsafeAndMissedAreTheDifferencesBothWays) {
  uint8_t selection[NAIL_SELECTION_BYTES] = {0x0F}, admissible[NAIL_SELECTION_BYTES] = {0x3C};
  selection[13] = 0x10;  // group 108
  const SelectionVerdict v = nailscope::judge_selection(selection, admissible);
  EXPECT_EQ(v.unsafe[0], 0x03);
  EXPECT_EQ(v.missed[0], 0x30);
  EXPECT_EQ(v.unsafe[13], 0x10);
  EXPECT_EQ(v.selected_count, 5u);
  EXPECT_EQ(v.admissible_count, 4u);
  EXPECT_EQ(v.unsafe_count, 3u);
  EXPECT_EQ(v.missed_count, 2u);
  EXPECT_EQ(nailscope::group_numbers(v.unsafe), (std::vector<uint32_t>{0, 1, 108}));
}

// Selection bits of the given groups.
std::vector<uint8_t> bits_of(std::initializer_list<uint32_t> groups) {
  std::vector<uint8_t> bits(NAIL_SELECTION_BYTES, 0);
  for (const uint32_t g : groups) bits[g / 8] |= static_cast<uint8_t>(1u << (g % 8));
  return bits;
}

// Two frames' figures, every one distinct from the others, so that a field
// printed under another's name shows: 40 truth, 25 predicted, 20 shared
// pixels (IoU 4/9, precision 0.8, recall 0.5); groups 3, 5, 108 selected,
// 3, 10, 11, 108 admissible. The second: 5 predicted pixels, no truth, two
// groups selected and admitted.
struct TwoScores {
  nailscope::TruthScore first, second;
  TwoScores() {
    first.pixels = {40, 25, 20};
    first.groups =
        nailscope::judge_selection(bits_of({3, 5, 108}).data(), bits_of({3, 10, 11, 108}).data());
    second.pixels = {0, 5, 0};
    second.groups = nailscope::judge_selection(bits_of({1, 2}).data(), bits_of({1, 2}).data());
  }
};

TEST(TruthText, EveryFigureOfAFrameUnderItsName) {
  const TwoScores s;
  EXPECT_EQ(nailscope::truth_lines("m.png", s.first),
            "truth m.png: mask IoU 0.4444, precision 0.8000, recall 0.5000\n"
            "admissible groups (selected on the truth mask at confidence 255): 4: 3 10 11 108\n"
            "unsafe selections (selected, not admissible): 1: 5\n"
            "missed groups (admissible, not selected): 2: 10 11\n");
  EXPECT_EQ(nailscope::truth_line(s.first),
            "  truth: mask IoU 0.4444, precision 0.8000, recall 0.5000; 1 unsafe (5), 2 missed of "
            "4 admissible\n");
  EXPECT_EQ(nailscope::truth_json("m.png", s.first),
            "{\"file\":\"m.png\",\"iou\":0.444444,\"precision\":0.800000,\"recall\":0.500000,"
            "\"truth_pixels\":40,\"predicted_pixels\":25,\"overlap_pixels\":20,"
            "\"admissible_count\":4,\"admissible\":[3,10,11,108],\"unsafe_count\":1,"
            "\"unsafe\":[5],\"missed_count\":2,\"missed\":[10,11]}");
  // A truth without nail is named in the record.
  const std::string warned =
      "{\"file\":\"e.png\",\"warning\":\"truth mask e.png has no nail pixel\",\"iou\":0.000000,";
  EXPECT_EQ(nailscope::truth_json("e.png", s.second).substr(0, warned.size()), warned);
  EXPECT_EQ(nailscope::truth_json("m.png", s.first).find("warning"), std::string::npos);
}

TEST(TruthText, TheTotalsPoolThePixelsAndSumTheGroups) {
  const TwoScores s;
  nailscope::TruthTotals totals;
  totals.add(s.first);
  totals.add(s.second);
  // 40 truth, 30 predicted, 20 shared; 5 selected, 6 admissible, 1 unsafe, 2 missed.
  EXPECT_EQ(nailscope::truth_summary_text(totals),
            "truth over 2 frames: mask IoU 0.4000, precision 0.6667, recall 0.5000 (all pixels "
            "pooled); 1 unsafe selections in 1 frames, 2 missed, 5 selected, 6 admissible\n");
  EXPECT_EQ(nailscope::truth_summary_json(totals),
            "{\"frames\":2,\"iou\":0.400000,\"precision\":0.666667,\"recall\":0.500000,"
            "\"truth_pixels\":40,\"predicted_pixels\":30,\"overlap_pixels\":20,\"selected\":5,"
            "\"admissible\":6,\"unsafe\":1,\"missed\":2,\"frames_with_unsafe\":1}");
}

// The sample scene's groups as a table, each point with an id of its own.
GroupTable sample_table(const std::vector<sample::SampleGroup>& groups) {
  GroupTable table;
  table.group_offsets.push_back(0);
  for (const sample::SampleGroup& g : groups) {
    for (const sample::PixelPoint& p : g.points) {
      table.group_members.push_back(static_cast<uint32_t>(table.point_pixels.size()));
      table.point_pixels.push_back(p.y * sample::kWidth + p.x);
    }
    table.group_offsets.push_back(static_cast<uint32_t>(table.group_members.size()));
  }
  return table;
}

std::vector<uint8_t> as_bytes01(const std::vector<uint8_t>& mask) {
  std::vector<uint8_t> out(mask.size());
  for (size_t i = 0; i < mask.size(); ++i) out[i] = mask[i] != 0;
  return out;
}

// The prediction is the scene's exact nail mask at full confidence; the
// truth lacks one nail. Then exactly that nail's inside groups are unsafe,
// none is missed, and with the whole truth nothing is unsafe.
TEST(TruthScore, ATruthWithoutOneNailMakesExactlyItsGroupsUnsafe) {
  const sample::HandScene scene;
  const std::vector<sample::SampleGroup> groups = sample::lay_out_groups(scene);
  ASSERT_EQ(groups.size(), 109u);
  const GroupTable table = sample_table(groups);
  GroupJudge judge(table, sample::kWidth, sample::kHeight);
  const std::vector<uint8_t> predicted = as_bytes01(scene.nail_mask());
  const std::vector<uint8_t> confidence(predicted.size(), 255);
  uint8_t selection[NAIL_SELECTION_BYTES], admissible[NAIL_SELECTION_BYTES];
  judge.select(predicted.data(), confidence.data(), 4, 128, selection);

  judge.admissible(predicted.data(), 4, 128, admissible);
  const SelectionVerdict whole = nailscope::judge_selection(selection, admissible);
  EXPECT_EQ(whole.unsafe_count, 0u);
  EXPECT_EQ(whole.missed_count, 0u);
  EXPECT_EQ(whole.admissible_count, 45u);

  for (uint32_t nail = 0; nail < 5; ++nail) {
    std::set<uint32_t> inside;
    for (uint32_t g = 0; g < NAIL_GROUP_COUNT; ++g)
      if (groups[g].placement == sample::Placement::kInsideNail && groups[g].nail == nail)
        inside.insert(g);
    ASSERT_FALSE(inside.empty());
    const std::vector<uint8_t> truth = as_bytes01(scene.nail_mask(0x1Fu & ~(1u << nail)));
    judge.admissible(truth.data(), 4, 128, admissible);
    const SelectionVerdict v = nailscope::judge_selection(selection, admissible);
    const std::vector<uint32_t> unsafe = nailscope::group_numbers(v.unsafe);
    EXPECT_EQ(std::set<uint32_t>(unsafe.begin(), unsafe.end()), inside) << "nail " << nail;
    EXPECT_EQ(v.unsafe_count, inside.size());
    EXPECT_EQ(v.missed_count, 0u);
    EXPECT_EQ(v.admissible_count, 45u - inside.size());
  }
}

// A small frame whose confidence rises across it and whose truth and
// prediction differ by a band, so thresholds and margins change the counts.
// With `edges`, the table also holds what the grid must handle as
// nail_select_109 does: points on and next to every image border at every
// margin, one point id listed twice in a group, ids shared by groups, and
// two ids of the same pixel.
struct Ramp {
  static constexpr uint32_t kWidth = 96, kHeight = 64;
  GroupTable table;
  std::vector<uint8_t> mask, confidence, truth;

  uint32_t point(uint32_t x, uint32_t y) {
    table.point_pixels.push_back(y * kWidth + x);
    return static_cast<uint32_t>(table.point_pixels.size() - 1);
  }

  explicit Ramp(uint32_t shift, bool edges = false) {
    table.group_offsets.push_back(0);
    for (uint32_t g = 0; g < NAIL_GROUP_COUNT; ++g) {
      // Two points per group on a 12 x 10 grid, the second beside the first.
      const uint32_t x = 6 + (g % 12) * 7, y = 6 + (g / 12) * 6;
      std::vector<uint32_t> members = {point(x, y), point(x + 3, y)};
      if (edges && g < 64) {
        // Margin-th column or row from each border, and one further in.
        const uint32_t d = g % 16 / 2 + (g % 2), side = g / 16;
        const uint32_t ex = side == 0 ? d : side == 1 ? kWidth - 1 - d : 40 + (g % 7);
        const uint32_t ey = side == 2 ? d : side == 3 ? kHeight - 1 - d : 30 + (g % 5);
        members = {point(ex, ey)};
      } else if (edges && g < 80) {
        members = {members[0], members[1], members[0]};  // listed twice
      } else if (edges && g < 100) {
        members[1] = table.group_members[table.group_offsets[g - 16]];  // shared with group g-16
        members.push_back(point(x, y));                                 // same pixel, another id
      }
      table.group_members.insert(table.group_members.end(), members.begin(), members.end());
      table.group_offsets.push_back(static_cast<uint32_t>(table.group_members.size()));
    }
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        const bool in = edges ? (x + y * 3) % 97 != 0 : x > 4 + shift && y > 3;
        mask.push_back(in ? 1 : (x + y) % 5 == 0 ? 2 : 0);  // 2 is not a nail pixel
        confidence.push_back(in ? static_cast<uint8_t>(std::min<uint32_t>(255, 20 + x * 2 + y))
                                : 200);
        truth.push_back(x > 20 - shift && x < 80 + shift ? 1 : 0);
      }
  }
};

// The sweep's table and its JSON lines, every field of every row, built here
// from the cells: coverage is (selected - unsafe) / admissible, empty (CSV)
// or null (JSON) where nothing is admissible.
std::string expected_table(const nailscope::Sweep& sweep, uint32_t margin, uint32_t threshold,
                           bool json) {
  std::string text =
      json ? "" : "margin,threshold,frames,selected,admissible,unsafe,missed,coverage,current\n";
  char row[256], coverage[32];
  for (uint32_t m = 1; m <= 8; ++m)
    for (uint32_t t = 1; t <= 255; ++t) {
      const nailscope::SweepCell& c = sweep.cell(m, t);
      const bool current = m == margin && t == threshold;
      if (c.admissible == 0)
        std::snprintf(coverage, sizeof coverage, "%s", json ? "null" : "");
      else
        std::snprintf(coverage, sizeof coverage, "%.6f",
                      double(c.selected - c.unsafe) / double(c.admissible));
      const auto n = [](uint64_t v) { return static_cast<unsigned long long>(v); };
      if (json)
        std::snprintf(row, sizeof row,
                      "{\"margin\":%u,\"threshold\":%u,\"frames\":%u,\"selected\":%llu,"
                      "\"admissible\":%llu,\"unsafe\":%llu,\"missed\":%llu,\"coverage\":%s,"
                      "\"current\":%s}\n",
                      m, t, sweep.frames(), n(c.selected), n(c.admissible), n(c.unsafe),
                      n(c.missed), coverage, current ? "true" : "false");
      else
        std::snprintf(row, sizeof row, "%u,%u,%u,%llu,%llu,%llu,%llu,%s,%d\n", m, t, sweep.frames(),
                      n(c.selected), n(c.admissible), n(c.unsafe), n(c.missed), coverage,
                      current ? 1 : 0);
      text += row;
    }
  return text;
}

// The sweep's totals at any setting are what judging each frame once at that
// setting gives, summed; the current setting is marked in the table.
// The totals of single judgements, summed as the sweep sums them.
void add_verdict(const SelectionVerdict& v, nailscope::SweepCell* c) {
  c->selected += v.selected_count;
  c->admissible += v.admissible_count;
  c->unsafe += v.unsafe_count;
  c->missed += v.missed_count;
}

void expect_cell(const nailscope::SweepCell& got, const nailscope::SweepCell& want, uint32_t margin,
                 uint32_t threshold) {
  EXPECT_EQ(got.selected, want.selected) << margin << "," << threshold;
  EXPECT_EQ(got.admissible, want.admissible) << margin << "," << threshold;
  EXPECT_EQ(got.unsafe, want.unsafe) << margin << "," << threshold;
  EXPECT_EQ(got.missed, want.missed) << margin << "," << threshold;
}

nailscope::Sweep sweep_of(const Ramp* frames, size_t count, uint32_t margin, uint32_t threshold) {
  const GroupTable& t = frames[0].table;
  nailscope::GridJudge grid(t.point_pixels.data(), static_cast<uint32_t>(t.point_pixels.size()),
                            t.group_offsets.data(), t.group_members.data(), Ramp::kWidth,
                            Ramp::kHeight);
  nailscope::Sweep sweep(margin, threshold);
  for (size_t i = 0; i < count; ++i) {
    nailscope::FrameGrid g;
    grid.judge(frames[i].mask.data(), frames[i].confidence.data(), frames[i].truth.data(), &g);
    sweep.add(g, 0);
  }
  return sweep;
}

TEST(Sweep, EverySettingEqualsASingleJudgementAtIt) {
  const Ramp frames[] = {Ramp(0), Ramp(9)};
  GroupJudge judge(frames[0].table, Ramp::kWidth, Ramp::kHeight);
  const nailscope::Sweep sweep = sweep_of(frames, 2, 3, 150);
  EXPECT_EQ(sweep.frames(), 2u);

  std::set<uint64_t> distinct_unsafe, distinct_selected;
  for (uint32_t margin = 1; margin <= 8; ++margin)
    for (uint32_t threshold = 1; threshold <= 255; threshold += 1) {
      nailscope::SweepCell want;
      for (const Ramp& f : frames) {
        uint8_t sel[NAIL_SELECTION_BYTES], adm[NAIL_SELECTION_BYTES];
        judge.select(f.mask.data(), f.confidence.data(), margin, threshold, sel);
        judge.admissible(f.truth.data(), margin, threshold, adm);
        add_verdict(nailscope::judge_selection(sel, adm), &want);
      }
      expect_cell(sweep.cell(margin, threshold), want, margin, threshold);
      distinct_unsafe.insert(want.unsafe);
      distinct_selected.insert(want.selected);
    }
  // The fixture is only a test if the settings change the outcome.
  EXPECT_GT(distinct_unsafe.size(), 3u);
  EXPECT_GT(distinct_selected.size(), 10u);

  const std::string csv = sweep.csv();
  const nailscope::SweepCell& c = sweep.cell(3, 150);
  const std::string row = "\n3,150,2," + std::to_string(c.selected) + "," +
                          std::to_string(c.admissible) + "," + std::to_string(c.unsafe) + "," +
                          std::to_string(c.missed) + ",";
  const size_t at = csv.find(row);
  ASSERT_NE(at, std::string::npos) << row;
  EXPECT_EQ(csv.substr(csv.find('\n', at + 1) - 2, 2), ",1");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 8 * 255);
  const std::string lines = sweep.json_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 8 * 255);
  EXPECT_NE(lines.find("{\"margin\":3,\"threshold\":150,\"frames\":2,\"selected\":" +
                       std::to_string(c.selected)),
            std::string::npos);
  // One setting, the run's own, is the current one.
  size_t marked = 0;
  for (size_t p = csv.find(",1\n"); p != std::string::npos; p = csv.find(",1\n", p + 1)) ++marked;
  EXPECT_EQ(marked, 1u);
  EXPECT_EQ(lines.find("\"current\":true"), lines.rfind("\"current\":true"));
  EXPECT_NE(lines.find("\"current\":true"), std::string::npos);
}

// Near the borders, with repeated and shared points: every cell and every
// selection bit of the grid equal single nail_select_109 calls.
TEST(Sweep, TheGridEqualsNailSelectAtEdgesAndRepeatedPoints) {
  const Ramp frames[] = {Ramp(0, true), Ramp(7, true)};
  GroupJudge judge(frames[0].table, Ramp::kWidth, Ramp::kHeight);
  const GroupTable& t = frames[0].table;
  nailscope::GridJudge grid(t.point_pixels.data(), static_cast<uint32_t>(t.point_pixels.size()),
                            t.group_offsets.data(), t.group_members.data(), Ramp::kWidth,
                            Ramp::kHeight);
  const nailscope::Sweep sweep = sweep_of(frames, 2, 8, 255);
  std::set<std::vector<uint8_t>> distinct;
  for (uint32_t margin = 1; margin <= 8; ++margin)
    for (uint32_t threshold = 1; threshold <= 255; ++threshold) {
      nailscope::SweepCell want;
      for (const Ramp& f : frames) {
        nailscope::FrameGrid g;
        grid.judge(f.mask.data(), f.confidence.data(), f.truth.data(), &g);
        uint8_t sel[NAIL_SELECTION_BYTES], adm[NAIL_SELECTION_BYTES], swept[NAIL_SELECTION_BYTES];
        judge.select(f.mask.data(), f.confidence.data(), margin, threshold, sel);
        judge.admissible(f.truth.data(), margin, threshold, adm);
        nailscope::grid_selection(g, margin, threshold, swept);
        ASSERT_EQ(std::vector<uint8_t>(swept, swept + NAIL_SELECTION_BYTES),
                  std::vector<uint8_t>(sel, sel + NAIL_SELECTION_BYTES))
            << margin << "," << threshold;
        distinct.insert(std::vector<uint8_t>(sel, sel + NAIL_SELECTION_BYTES));
        add_verdict(nailscope::judge_selection(sel, adm), &want);
      }
      expect_cell(sweep.cell(margin, threshold), want, margin, threshold);
    }
  EXPECT_GT(distinct.size(), 50u);
}

// The table read back field by field: on the ramps, whose cells differ from
// setting to setting, and on a truth without nail, which admits nothing.
TEST(Sweep, TheTablesHoldEveryCell) {
  const Ramp frames[] = {Ramp(0), Ramp(9)};
  const nailscope::Sweep sweep = sweep_of(frames, 2, 3, 150);
  const GroupTable& t = frames[0].table;
  nailscope::GridJudge grid(t.point_pixels.data(), static_cast<uint32_t>(t.point_pixels.size()),
                            t.group_offsets.data(), t.group_members.data(), Ramp::kWidth,
                            Ramp::kHeight);
  nailscope::Sweep empty(8, 1);
  const std::vector<uint8_t> no_nail(frames[0].truth.size(), 0);
  nailscope::FrameGrid g;
  grid.judge(frames[0].mask.data(), frames[0].confidence.data(), no_nail.data(), &g);
  empty.add(g, 0);
  EXPECT_EQ(sweep.csv(), expected_table(sweep, 3, 150, false));
  EXPECT_EQ(sweep.json_lines(), expected_table(sweep, 3, 150, true));
  EXPECT_EQ(empty.csv(), expected_table(empty, 8, 1, false));
  EXPECT_EQ(empty.json_lines(), expected_table(empty, 8, 1, true));
  // The fixtures are only a test if their cells differ: counts that differ
  // from each other in some row, coverage present and absent.
  const nailscope::SweepCell& c = sweep.cell(3, 150);
  EXPECT_EQ(std::set<uint64_t>({c.selected, c.admissible, c.unsafe, c.missed}).size(), 4u);
  EXPECT_EQ(empty.cell(1, 1).admissible, 0u);
  EXPECT_GT(empty.cell(1, 1).selected, 0u);
}

}  // namespace
