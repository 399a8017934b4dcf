// The host side of the ARM counts: reads what scripts/run-arm-counts
// measured (the count plugin's output and the harness's memory map of every
// run), subtracts the run of one call from the run of 1 + N calls, names the
// code each block belongs to, and prints the table; compares it with the
// committed baseline, or writes a new one.
//
//   nail_count_table table    DIR [--symbols]
//   nail_count_table gate     DIR BASELINE [--symbols]
//   nail_count_table baseline DIR            (the new baseline on stdout)
//   nail_count_table markdown BASELINE       (README.md's board table)
//
// DIR holds: versions (lines "compiler ...", "qemu ...", "libc ..."), calls (N),
// list.BUILD (the harness's workload list), manifest (lines "BUILD WORKLOAD
// FORM"), and per measurement BUILD.WORKLOAD.FORM.{1,2}.{counts,maps}.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "elf_symbols.h"

namespace {

using armcounts::ElfSymbols;

// Counts of one run, or of one call after the subtraction.
struct Counts {
  int64_t insns = 0, loaded = 0, stored = 0;
  std::map<std::string, int64_t> by_symbol;        // "object:function" -> instructions
  std::map<std::string, int64_t> bytes_by_symbol;  // -> bytes loaded and stored
};

struct Mapping {
  uint64_t start, end, offset;
  std::string path;
};

std::string read_text(const std::string& path, bool required = true) {
  std::ifstream in(path);
  if (!in) {
    if (!required) return "";
    std::fprintf(stderr, "nail_count_table: cannot read %s\n", path.c_str());
    std::exit(2);
  }
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

std::vector<std::string> split(const std::string& s, char by) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, by)) out.push_back(part);
  return out;
}

std::string basename_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ELF symbol tables, read once per file.
const ElfSymbols* symbols_of(const std::string& path) {
  static std::map<std::string, std::unique_ptr<ElfSymbols>> cache;  // host tool, one thread
  auto it = cache.find(path);
  if (it != cache.end()) return it->second.get();
  auto elf = std::make_unique<ElfSymbols>();
  if (!armcounts::read_elf_symbols(path, *elf)) elf.reset();
  return (cache[path] = std::move(elf)).get();
}

std::string symbol_key(const std::vector<Mapping>& maps, uint64_t vaddr) {
  for (const Mapping& m : maps) {
    if (vaddr < m.start || vaddr >= m.end) continue;
    if (m.path.empty() || m.path[0] != '/') return m.path.empty() ? "?" : m.path;
    const std::string object = basename_of(m.path);
    const ElfSymbols* elf = symbols_of(m.path);
    uint64_t address = 0;
    if (elf == nullptr || !elf->address_of(vaddr - m.start + m.offset, address))
      return object + ":?";
    const std::string name = elf->name_at(address);
    return object + ":" + (name.empty() ? "?" : name);
  }
  return "?";
}

Counts read_run(const std::string& stem) {
  std::vector<Mapping> maps;
  for (const std::string& line : lines_of(read_text(stem + ".maps"))) {
    Mapping m{};
    char path[512] = "";
    unsigned long long start, end, offset;
    if (std::sscanf(line.c_str(), "%llx-%llx %*s %llx %*s %*s %511[^\n]", &start, &end, &offset,
                    path) < 3)
      continue;
    m.start = start;
    m.end = end;
    m.offset = offset;
    m.path = path;
    maps.push_back(m);
  }
  Counts c;
  for (const std::string& line : lines_of(read_text(stem + ".counts"))) {
    unsigned long long a, b, d, e;
    if (std::sscanf(line.c_str(), "total %llu %llu %llu", &a, &b, &d) == 3) {
      c.insns = static_cast<int64_t>(a);
      c.loaded = static_cast<int64_t>(b);
      c.stored = static_cast<int64_t>(d);
    } else if (std::sscanf(line.c_str(), "block %llx %llu %llu %llu", &a, &b, &d, &e) == 4) {
      const std::string key = symbol_key(maps, a);
      c.by_symbol[key] += static_cast<int64_t>(b);
      c.bytes_by_symbol[key] += static_cast<int64_t>(d + e);
    }
  }
  return c;
}

Counts per_call(const Counts& one, const Counts& more, int64_t calls) {
  Counts c;
  c.insns = (more.insns - one.insns) / calls;
  c.loaded = (more.loaded - one.loaded) / calls;
  c.stored = (more.stored - one.stored) / calls;
  for (const auto& [key, n] : more.by_symbol) c.by_symbol[key] = n;
  for (const auto& [key, n] : one.by_symbol) c.by_symbol[key] -= n;
  for (const auto& [key, n] : more.bytes_by_symbol) c.bytes_by_symbol[key] = n;
  for (const auto& [key, n] : one.bytes_by_symbol) c.bytes_by_symbol[key] -= n;
  for (auto& [key, n] : c.bytes_by_symbol) n /= calls;
  for (auto it = c.by_symbol.begin(); it != c.by_symbol.end();) {
    it->second /= calls;
    it = it->second == 0 ? c.by_symbol.erase(it) : std::next(it);
  }
  return c;
}

struct Workload {
  std::string id, title, peer_name;
  int64_t needed = 0, peer = 0, target = 0;
};

struct Results {
  std::string compiler, qemu, libc;
  int64_t calls = 1;
  std::vector<std::string> builds;
  std::vector<Workload> workloads;         // in the harness's order
  std::map<std::string, Counts> measured;  // "build workload form"
  const Counts* find(const std::string& build, const std::string& w,
                     const std::string& form) const {
    auto it = measured.find(build + " " + w + " " + form);
    return it == measured.end() ? nullptr : &it->second;
  }
};

Results read_results(const std::string& dir) {
  Results r;
  for (const std::string& line : lines_of(read_text(dir + "/versions"))) {
    if (line.rfind("compiler ", 0) == 0) r.compiler = line.substr(9);
    if (line.rfind("qemu ", 0) == 0) r.qemu = line.substr(5);
    if (line.rfind("libc ", 0) == 0) r.libc = line.substr(5);
  }
  r.calls = std::atoll(read_text(dir + "/calls").c_str());
  if (r.calls < 1) r.calls = 1;
  for (const std::string& line : lines_of(read_text(dir + "/manifest"))) {
    const std::vector<std::string> f = split(line, ' ');
    if (f.size() != 3) continue;
    bool known = false;
    for (const std::string& b : r.builds) known = known || b == f[0];
    if (!known) {
      r.builds.push_back(f[0]);
      if (r.workloads.empty())
        for (const std::string& entry : lines_of(read_text(dir + "/list." + f[0]))) {
          const std::vector<std::string> p = split(entry, '|');
          if (p.size() < 6) continue;
          Workload w;
          w.id = p[0];
          w.needed = std::atoll(p[2].c_str());
          if (p[3] != "-") {
            w.peer = std::atoll(p[3].c_str());
            w.peer_name = p[3].substr(p[3].find(' ') + 1);
          }
          w.target = p[4] == "-" ? 0 : std::atoll(p[4].c_str());
          w.title = p[5];
          r.workloads.push_back(w);
        }
    }
    const std::string stem = dir + "/" + f[0] + "." + f[1] + "." + f[2];
    r.measured[line] = per_call(read_run(stem + ".1"), read_run(stem + ".2"), r.calls);
  }
  return r;
}

std::string millions(int64_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f M", static_cast<double>(n) / 1e6);
  return text;
}

std::string ratio(int64_t a, int64_t b) {
  if (b <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(a) / static_cast<double>(b));
  return text;
}

void print_table(const Results& r, bool symbols) {
  std::printf("Guest instructions per call: (count of 1 + %lld calls - count of 1 call) / %lld\n",
              static_cast<long long>(r.calls), static_cast<long long>(r.calls));
  std::printf("compiler: %s\nqemu:     %s\nlibc:     %s\n\n", r.compiler.c_str(), r.qemu.c_str(),
              r.libc.c_str());
  std::printf(
      "| workload | build | ours | ref (-O2) | ours/ref | floor | ours/floor | peer | ours/peer "
      "| bytes moved | /needed | target | met |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
  for (const Workload& w : r.workloads)
    for (const std::string& b : r.builds) {
      const Counts* ours = r.find(b, w.id, "ours");
      if (ours == nullptr) continue;
      const Counts* ref = r.find(b, w.id, "ref");
      const Counts* floor = r.find(b, w.id, "floor");
      const bool neon = b == "neon";
      // The NEON build's targets are the workload's own; the VFP-only
      // build's target is the plain transcription compiled the same way.
      const int64_t target = neon ? w.target : (ref != nullptr ? ref->insns : 0);
      const int64_t moved = ours->loaded + ours->stored;
      const int64_t needed =
          w.needed != 0 ? w.needed : (floor != nullptr ? floor->loaded + floor->stored : 0);
      const std::string peer = neon && w.peer != 0 ? millions(w.peer) + " " + w.peer_name : "-";
      std::printf("| %s %s | %s | %s | %s | %s | %s | %s | %s | %s | %.1f MB | %s | %s | %s |\n",
                  w.id.c_str(), w.title.c_str(), b.c_str(), millions(ours->insns).c_str(),
                  ref ? millions(ref->insns).c_str() : "-",
                  ref ? ratio(ours->insns, ref->insns).c_str() : "-",
                  floor ? millions(floor->insns).c_str() : "-",
                  floor ? ratio(ours->insns, floor->insns).c_str() : "-", peer.c_str(),
                  neon && w.peer ? ratio(ours->insns, w.peer).c_str() : "-",
                  static_cast<double>(moved) / 1e6, ratio(moved, needed).c_str(),
                  target ? millions(target).c_str() : "-",
                  target ? (ours->insns <= target ? "yes" : "no") : "-");
    }
  if (!symbols) return;
  std::printf(
      "\nWhere the instructions go (ours, per call, symbols of 1%% or more;\n"
      "instructions, then bytes loaded and stored):\n");
  for (const Workload& w : r.workloads)
    for (const std::string& b : r.builds) {
      const Counts* ours = r.find(b, w.id, "ours");
      if (ours == nullptr || ours->insns <= 0) continue;
      std::printf("  %s %s, %s build: %s\n", w.id.c_str(), w.title.c_str(), b.c_str(),
                  millions(ours->insns).c_str());
      std::vector<std::pair<int64_t, std::string>> top;
      for (const auto& [key, n] : ours->by_symbol) top.push_back({n, key});
      std::sort(top.rbegin(), top.rend());
      for (const auto& [n, key] : top)
        if (n * 100 >= ours->insns) {
          const auto bytes = ours->bytes_by_symbol.find(key);
          std::printf(
              "    %5.1f%%  %12lld  %12lld  %s\n",
              100.0 * static_cast<double>(n) / static_cast<double>(ours->insns),
              static_cast<long long>(n),
              static_cast<long long>(bytes == ours->bytes_by_symbol.end() ? 0 : bytes->second),
              key.c_str());
        }
    }
}

// ------------------------------------------------------------- the baseline
//
// A guest instruction count depends on the compiler (our code and the
// reference) and on the C library's routines that a call runs (glibc's
// memset and memcpy: half of nail_session_frame on the NEON build, below
// 0.1 % of the other workloads); qemu only executes what it is given, so
// its version is shown but not compared. The gate holds under any versions:
//   - a count fails when it rises more than 2 % above its baseline line;
//   - where the run's C library differs from the baseline's, a rise may in
//     addition take 10 % of the instructions the baseline spent inside the
//     C library (nail_session_frame: 5 % of the NEON count, 1.6 % of the
//     VFP-only one; every other workload keeps 2 %). A point update fixes
//     bugs and leaves the ARM string routines alone; what a changed routine
//     does to the counts was measured by preloading plain word-at-a-time C
//     versions of memset and memcpy: the C library part of
//     nail_session_frame rose by 60 % (its NEON count by 31 %, its VFP-only
//     one by 9.5 %), which still fails;
//   - a workload that is measured but has no baseline line fails, and so
//     does a baseline line that was not measured.
// A changed compiler gets no allowance: code that it makes slower is slower
// on the board. After a deliberate change, --rebaseline.

constexpr double kAllowedRise = 0.02;      // of the baseline's count
constexpr double kAllowedLibcRise = 0.10;  // of its C library part, when that differs

bool in_c_library(const std::string& symbol_key) { return symbol_key.rfind("libc.so", 0) == 0; }

void write_baseline(const Results& r) {
  std::printf(
      "# ARM guest instructions per call of the libraries' exports (bench/arm),\n"
      "# with the compiler and the ARM C library that they depend on (qemu's\n"
      "# version does not change them). scripts/run-arm-counts --gate fails when\n"
      "# a count rises more than 2%% above its line (under another C library,\n"
      "# 2%% plus 10%% of the line's C library symbols), and on a workload that\n"
      "# is measured but not here or here but not measured. README.md's board\n"
      "# table is scripts/run-arm-counts --markdown, made from this file alone.\n"
      "# After a deliberate change, scripts/run-arm-counts --rebaseline rewrites\n"
      "# it; review its diff with the change.\n");
  std::printf("compiler %s\nlibc %s\n", r.compiler.c_str(), r.libc.c_str());
  for (const Workload& w : r.workloads) {
    std::printf("workload %s %s\n", w.id.c_str(), w.title.c_str());
    if (w.peer != 0)
      std::printf("peer %s %lld %s\n", w.id.c_str(), static_cast<long long>(w.peer),
                  w.peer_name.c_str());
    for (const std::string& b : r.builds) {
      const Counts* ours = r.find(b, w.id, "ours");
      if (ours == nullptr) continue;
      std::printf("count %s %s %lld %lld\n", b.c_str(), w.id.c_str(),
                  static_cast<long long>(ours->insns),
                  static_cast<long long>(ours->loaded + ours->stored));
      for (const char* form : {"ref", "floor"})
        if (const Counts* other = r.find(b, w.id, form))
          std::printf("%s %s %s %lld\n", form, b.c_str(), w.id.c_str(),
                      static_cast<long long>(other->insns));
      for (const auto& [key, n] : ours->by_symbol)
        if (n * 1000 >= ours->insns)  // symbols of 0.1 % or more
          std::printf("symbol %s %s %lld %s\n", b.c_str(), w.id.c_str(), static_cast<long long>(n),
                      key.c_str());
    }
  }
}

struct Baseline {
  std::string compiler, libc;
  std::vector<Workload> workloads;                                // in the file's order
  std::vector<std::string> builds;                                // in the file's order
  std::map<std::string, int64_t> counts, refs, floors;            // "build workload"
  std::map<std::string, std::map<std::string, int64_t>> symbols;  // "build workload" -> key -> n
  int64_t libc_part(const std::string& key) const {
    int64_t n = 0;
    const auto it = symbols.find(key);
    if (it != symbols.end())
      for (const auto& [name, count] : it->second)
        if (in_c_library(name)) n += count;
    return n;
  }
};

Baseline read_baseline(const std::string& path) {
  Baseline base;
  for (const std::string& line : lines_of(read_text(path))) {
    if (line[0] == '#') continue;
    std::istringstream in(line);
    std::string kind, build, workload, rest;
    long long n = 0;
    in >> kind;
    if (kind == "compiler") std::getline(in >> std::ws, base.compiler);
    if (kind == "libc") std::getline(in >> std::ws, base.libc);
    if (kind == "workload" && (in >> workload)) {
      Workload w;
      w.id = workload;
      std::getline(in >> std::ws, w.title);
      base.workloads.push_back(w);
    }
    if (kind == "peer" && (in >> workload >> n) && !base.workloads.empty() &&
        base.workloads.back().id == workload) {
      base.workloads.back().peer = n;
      std::getline(in >> std::ws, base.workloads.back().peer_name);
    }
    std::map<std::string, int64_t>* figures = kind == "count"   ? &base.counts
                                              : kind == "ref"   ? &base.refs
                                              : kind == "floor" ? &base.floors
                                                                : nullptr;
    if (figures != nullptr && (in >> build >> workload >> n)) {
      (*figures)[build + " " + workload] = n;
      if (std::find(base.builds.begin(), base.builds.end(), build) == base.builds.end())
        base.builds.push_back(build);
    }
    if (kind == "symbol" && (in >> build >> workload >> n)) {
      std::string key;
      std::getline(in >> std::ws, key);
      base.symbols[build + " " + workload][key] = n;
    }
  }
  return base;
}

void print_version(const char* what, const std::string& base, const std::string& now) {
  if (base == now)
    std::printf("  %-9s %s (the baseline's)\n", what, now.c_str());
  else
    std::printf("  %-9s %s\n  %-9s the baseline has %s\n", what, now.c_str(), "",
                base.empty() ? "none" : base.c_str());
}

// The symbol that grew most explains a rise.
std::pair<std::string, int64_t> most_grown(const Counts& ours,
                                           const std::map<std::string, int64_t>* before) {
  std::pair<std::string, int64_t> grew{"?", 0};
  for (const auto& [name, n] : ours.by_symbol) {
    int64_t was = 0;
    if (before != nullptr) {
      const auto s = before->find(name);
      if (s != before->end()) was = s->second;
    }
    if (n - was > grew.second) grew = {name, n - was};
  }
  return grew;
}

int gate(const Results& r, const std::string& baseline_path) {
  const Baseline base = read_baseline(baseline_path);
  const bool same_libc = base.libc == r.libc;
  std::printf("\nAgainst the baseline (%s), with\n", baseline_path.c_str());
  print_version("compiler", base.compiler, r.compiler);
  print_version("libc", base.libc, r.libc);
  std::printf("  %-9s %s (not compared: it does not change the counts)\n", "qemu", r.qemu.c_str());
  std::printf("  a count may rise by 2%%%s\n",
              same_libc ? "" : " plus 10% of its C library part (the C library differs)");
  int failed = 0;
  std::map<std::string, bool> measured;
  for (const Workload& w : r.workloads)
    for (const std::string& b : r.builds) {
      const Counts* ours = r.find(b, w.id, "ours");
      if (ours == nullptr) continue;
      const std::string key = b + " " + w.id;
      measured[key] = true;
      auto it = base.counts.find(key);
      if (it == base.counts.end()) {
        std::printf("  FAIL %s %s (%s): measured, but not in the baseline\n", b.c_str(),
                    w.id.c_str(), w.title.c_str());
        ++failed;
        continue;
      }
      const int64_t was = it->second, now = ours->insns;
      if (now == was) continue;
      const double allowed =
          static_cast<double>(was) * kAllowedRise +
          (same_libc ? 0.0 : static_cast<double>(base.libc_part(key)) * kAllowedLibcRise);
      const bool rose = static_cast<double>(now - was) > allowed;
      const double change =
          was > 0 ? 100.0 * static_cast<double>(now - was) / static_cast<double>(was) : 0.0;
      std::printf("  %s %s %s (%s): %lld -> %lld instructions per call (%+.2f%%, allowed %+.2f%%)",
                  rose ? "FAIL" : "    ", b.c_str(), w.id.c_str(), w.title.c_str(),
                  static_cast<long long>(was), static_cast<long long>(now), change,
                  was > 0 ? 100.0 * allowed / static_cast<double>(was) : 0.0);
      if (now > was) {
        const auto old_symbols = base.symbols.find(key);
        const auto grew =
            most_grown(*ours, old_symbols == base.symbols.end() ? nullptr : &old_symbols->second);
        std::printf(", most of it in %s (%+lld)", grew.first.c_str(),
                    static_cast<long long>(grew.second));
      }
      std::printf("\n");
      if (rose) ++failed;
    }
  for (const auto& [key, n] : base.counts)
    if (!measured.count(key)) {
      std::printf("  FAIL %s: in the baseline, but not measured\n", key.c_str());
      ++failed;
    }
  if (failed == 0) {
    std::printf("  no count rose beyond what it may\n");
    return 0;
  }
  std::printf(
      "gate: %d count(s) failed. If the change is deliberate, run\n"
      "  scripts/run-arm-counts --rebaseline and commit bench/arm/baseline.txt with it.\n",
      failed);
  return 1;
}

// ---------------------------------------------------- README's board table

// Three figures from 1 up (4.88, 45.7, 117), two below (0.69, 0.042).
std::string figures(double x) {
  int decimals = x >= 100 ? 0 : x >= 10 ? 1 : 2;
  if (x > 0 && x < 1) decimals = std::min(6, 1 - static_cast<int>(std::floor(std::log10(x))));
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, x);
  return text;
}

std::string ratio_cell(const std::map<std::string, int64_t>& counts, const std::string& key,
                       const std::map<std::string, int64_t>& of) {
  const auto a = counts.find(key), b = of.find(key);
  if (a == counts.end() || b == of.end() || b->second <= 0) return "";
  return figures(static_cast<double>(a->second) / static_cast<double>(b->second));
}

// The board table of README.md, from the baseline alone: each workload's
// NEON and VFP-only count per call and its ratios to the plain reference
// (compiled at -O2 the same way), the memory floor and libyuv's NEON figure.
void print_markdown(const Baseline& base) {
  std::printf(
      "| case | NEON | NEON/reference | NEON/floor | NEON/peer | VFP-only | VFP-only/reference |\n"
      "|---|---:|---:|---:|---|---:|---:|\n");
  for (const Workload& w : base.workloads) {
    const std::string neon = "neon " + w.id, vfp = "vfp " + w.id;
    const auto count = [&](const std::string& key) {
      const auto it = base.counts.find(key);
      return it == base.counts.end() ? std::string()
                                     : figures(static_cast<double>(it->second) / 1e6) + " M";
    };
    std::string peer;
    const auto n = base.counts.find(neon);
    if (w.peer > 0 && n != base.counts.end())
      peer =
          figures(static_cast<double>(n->second) / static_cast<double>(w.peer)) + " " + w.peer_name;
    std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", w.title.c_str(), count(neon).c_str(),
                ratio_cell(base.counts, neon, base.refs).c_str(),
                ratio_cell(base.counts, neon, base.floors).c_str(), peer.c_str(),
                count(vfp).c_str(), ratio_cell(base.counts, vfp, base.refs).c_str());
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: nail_count_table table DIR [--symbols] | gate DIR BASELINE [--symbols] | "
               "baseline DIR | markdown BASELINE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1], dir = argv[2];
  const bool symbols = std::string(argv[argc - 1]) == "--symbols";
  const int rest = argc - (symbols ? 1 : 0);
  if (command == "table" && rest == 3) {
    print_table(read_results(dir), symbols);
    return 0;
  }
  if (command == "gate" && rest == 4) {
    const Results r = read_results(dir);
    print_table(r, symbols);
    return gate(r, argv[3]);
  }
  if (command == "markdown" && argc == 3) {
    print_markdown(read_baseline(argv[2]));
    return 0;
  }
  if (command == "baseline" && argc == 3) {
    write_baseline(read_results(dir));
    return 0;
  }
  return usage();
}
