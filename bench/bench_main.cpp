// Runs every registered case with Google Benchmark, then prints one table:
// per case our median time and its ratios to the reference, the floor and
// each peer, all measured in this one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "bench.h"

#if NAIL_BENCH_OPENCV
#include <opencv2/core.hpp>
#endif
#if NAIL_BENCH_ROW_SETS
#include "row_sets.h"
#endif

namespace nailbench {
namespace {

// The negative start value marks an entry whose benchmark never ran, and the formatting functions
// and print_table test for it by sign.
struct Entry {
  Role role;
  std::string label;
  double median_us = -1;  // unmeasured (filtered out) until set
};

struct Case {
  std::string title;
  std::vector<Entry> entries;
};

// Cases keep the order in which add first saw their titles, which is also the order of the table's
// rows.
std::vector<Case>& cases() {
  static std::vector<Case> all;
  return all;
}

// Benchmark name -> (case, entry).
std::map<std::string, std::pair<size_t, size_t>>& names() {
  // Holds positions rather than pointers, because both vectors may move their elements as add
  // appends to them.
  static std::map<std::string, std::pair<size_t, size_t>> all;
  return all;
}

const char* role_name(Role role) {
  switch (role) {
    case Role::kOurs: return "ours";
    case Role::kReference: return "reference";
    case Role::kFloor: return "floor";
    case Role::kPeer: return "peer";
  }
  return "?";
}

// Console output as usual, and the median of each benchmark kept (or its
// single run when there are no repetitions).
class TableReporter : public benchmark::ConsoleReporter {
 public:
  // The console output comes first, then each usable result is written back into the registry
  // through its name. Failed runs are skipped, so their entries stay unmeasured.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // With repetitions the library reports every repetition and then the aggregates, of which
      // only the median is kept. Without repetitions there is no aggregate, so the lone iteration
      // run stands in for it.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !single) continue;
      // The function name is the string registered in add, without the suffix that UseRealTime
      // appends to the full benchmark name, so the lookup matches.
      auto it = names().find(run.run_name.function_name);
      if (it == names().end()) continue;
      // The adjusted time is per iteration in the run's own unit, and the multiplier is that
      // unit's count per second. A run of 2.5 ms gives 2.5 * (1e6 / 1e3) = 2500 us.
      const double us =
          run.GetAdjustedRealTime() * (1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit));
      cases()[it->second.first].entries[it->second.second].median_us = us;
    }
  }
};

std::string format_time(double us) {
  char text[32];
  if (us < 0) return "-";
  if (us >= 1000.0)
    std::snprintf(text, sizeof text, "%.3f ms", us / 1000.0);
  else
    std::snprintf(text, sizeof text, "%.2f us", us);
  return text;
}

// Below 1 means ours is faster: 50 us against 200 us gives 0.25. A missing or zero divisor gives a
// dash.
std::string format_ratio(double ours, double other) {
  char text[32];
  if (ours < 0 || other <= 0) return "-";
  std::snprintf(text, sizeof text, "%.2f", ours / other);
  return text;
}

// The row forms that the transforms call on this CPU, and those the build
// has, so that a table says which forms it measured.
void print_forms() {
#if NAIL_BENCH_ROW_SETS
  std::string sets = "plain";
  for (const nailtest::RowSet& set : nailtest::simd_sets()) sets += std::string(" ") + set.name;
  const char* selected = nailtest::selected_set_name();
  std::printf("row forms: %s (this build and CPU: %s)\n", selected ? selected : "?", sets.c_str());
#endif
}

void print_table() {
  print_forms();
  std::printf("\n%-44s %11s | %11s %8s | %11s %8s | %-34s %11s %8s\n", "case", "ours", "reference",
              "ours/ref", "floor", "ours/fl", "peer", "peer time", "ours/peer");
  std::printf("%s\n", std::string(160, '-').c_str());
  for (const Case& c : cases()) {
    double ours = -1, reference = -1, floor = -1;
    // The pointers stay valid because nothing is added to the registry while the table prints.
    std::vector<const Entry*> peers;
    for (const Entry& e : c.entries) {
      if (e.role == Role::kOurs) ours = e.median_us;
      if (e.role == Role::kReference) reference = e.median_us;
      if (e.role == Role::kFloor) floor = e.median_us;
      if (e.role == Role::kPeer) peers.push_back(&e);
    }
    if (ours < 0) continue;  // filtered out
    // A case without peers still needs one line. With several peers, the case's own columns are
    // filled on the first line only.
    const size_t lines = peers.empty() ? 1 : peers.size();
    for (size_t i = 0; i < lines; ++i) {
      const Entry* peer = peers.empty() ? nullptr : peers[i];
      const bool first = i == 0;
      std::printf(
          "%-44s %11s | %11s %8s | %11s %8s | %-34s %11s %8s\n", first ? c.title.c_str() : "",
          first ? format_time(ours).c_str() : "", first ? format_time(reference).c_str() : "",
          first ? format_ratio(ours, reference).c_str() : "",
          first ? format_time(floor).c_str() : "", first ? format_ratio(ours, floor).c_str() : "",
          peer ? peer->label.c_str() : "-", peer ? format_time(peer->median_us).c_str() : "",
          peer ? format_ratio(ours, peer->median_us).c_str() : "");
    }
  }
}

}  // namespace

// Calls with the same title join one case, whatever order they come in.
void add(const std::string& case_title, Role role, const std::string& label,
         std::function<void()> body) {
  std::vector<Case>& all = cases();
  size_t index = 0;
  while (index < all.size() && all[index].title != case_title) ++index;
  if (index == all.size()) all.push_back({case_title, {}});
  Case& c = all[index];
  c.entries.push_back({role, label});
  std::string name = case_title + " | " + role_name(role);
  // Only peers carry their label in the name, since one case may have several of them and each
  // needs its own key.
  if (role == Role::kPeer) name += " | " + label;
  names()[name] = {index, c.entries.size() - 1};
  benchmark::RegisterBenchmark(name.c_str(),
                               [body](benchmark::State& state) {
                                 // The clobber after each call makes the compiler treat the body's
                                 // memory writes as observed, so they cannot be dropped or merged
                                 // across iterations.
                                 for (auto _ : state) {
                                   body();
                                   benchmark::ClobberMemory();
                                 }
                               })
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
}

void write_floor(uint8_t* bytes, size_t n) {
  std::memset(bytes, 0x5A, n);
  benchmark::DoNotOptimize(bytes);
}

void read_floor(const uint8_t* bytes, size_t n) {
  // Four independent 8-byte lanes; the compiler widens them to vectors.
  uint64_t lanes[4] = {0, 0, 0, 0};
  // For n = 70 the main loop covers 64 bytes in two passes and the tail loop adds the last 6.
  // Copying through memcpy lets bytes have any alignment.
  size_t i = 0;
  for (; i + 32 <= n; i += 32)
    for (size_t k = 0; k < 4; ++k) {
      uint64_t word;
      std::memcpy(&word, bytes + i + 8 * k, 8);
      lanes[k] += word;
    }
  for (; i < n; ++i) lanes[0] += bytes[i];
  uint64_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  // Using the sum keeps the reads from being removed as dead code; its value does not matter, so
  // wrapping is harmless.
  benchmark::DoNotOptimize(sum);
}

void benchmark_sink(int32_t value) { benchmark::DoNotOptimize(value); }

// A mismatch ends the whole process with status 1, so no table follows.
void expect_same(const std::string& case_title, const void* ours, const void* reference, size_t n) {
  if (std::memcmp(ours, reference, n) == 0) return;
  std::fprintf(stderr, "bench: '%s': our result differs from the reference\n", case_title.c_str());
  std::exit(1);
}

}  // namespace nailbench

int main(int argc, char** argv) {
#if NAIL_BENCH_OPENCV
  cv::setNumThreads(1);  // our calls run on one thread; so do the peers
#endif
  // Registration has to come before the run, and the table after it, because the reporter fills in
  // the medians that print_table reads.
  nailbench::register_transforms();
  nailbench::register_selection();
#if NAIL_BENCH_SESSION
  nailbench::register_session();
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  nailbench::TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  nailbench::print_table();
  benchmark::Shutdown();
  return 0;
}
