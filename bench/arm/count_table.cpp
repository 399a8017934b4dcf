// The host side of the ARM counts: reads what scripts/run-arm-counts
// measured (the count plugin's output and the harness's memory map of every
// run), subtracts the run of one call from the run of 1 + N calls, names the
// code each block belongs to, and prints the table; compares it with the
// committed baseline, or writes a new one.
//
//   nail_count_table table    DIR [--symbols]
//   nail_count_table gate     DIR BASELINE [--symbols]
//   nail_count_table baseline DIR            (the new baseline on stdout)
//
// DIR holds: versions (lines "compiler ...", "qemu ...", "libc ..."), calls (N),
// list.BUILD (the harness's workload list), manifest (lines "BUILD WORKLOAD
// FORM"), and per measurement BUILD.WORKLOAD.FORM.{1,2}.{counts,maps}.
#include <algorithm>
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
  std::map<std::string, int64_t> by_symbol;  // "object:function" -> instructions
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
    if (elf == nullptr || !elf->address_of(vaddr - m.start + m.offset, address)) return object + ":?";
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
  std::vector<Workload> workloads;  // in the harness's order
  std::map<std::string, Counts> measured;  // "build workload form"
  const Counts* find(const std::string& build, const std::string& w, const std::string& form) const {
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
  std::printf("| workload | build | ours | ref (-O2) | ours/ref | floor | ours/floor | peer | ours/peer "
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
      const int64_t needed = w.needed != 0 ? w.needed
                                           : (floor != nullptr ? floor->loaded + floor->stored : 0);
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
  std::printf("\nWhere the instructions go (ours, per call, symbols of 1%% or more;\n"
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
          std::printf("    %5.1f%%  %12lld  %12lld  %s\n",
                      100.0 * static_cast<double>(n) / static_cast<double>(ours->insns),
                      static_cast<long long>(n),
                      static_cast<long long>(bytes == ours->bytes_by_symbol.end() ? 0 : bytes->second),
                      key.c_str());
        }
    }
}

// ------------------------------------------------------------- the baseline

constexpr double kAllowedRise = 1.02;

void write_baseline(const Results& r) {
  std::printf(
      "# ARM guest instructions per call of the libraries' exports (bench/arm).\n"
      "# scripts/run-arm-counts --gate fails when a count rises more than 2%% above\n"
      "# its line here, with this compiler, qemu and C library (glibc's memset\n"
      "# is part of some calls); after a deliberate change,\n"
      "# scripts/run-arm-counts --rebaseline rewrites this file.\n");
  std::printf("compiler %s\nqemu %s\nlibc %s\n", r.compiler.c_str(), r.qemu.c_str(),
              r.libc.c_str());
  for (const Workload& w : r.workloads)
    for (const std::string& b : r.builds) {
      const Counts* ours = r.find(b, w.id, "ours");
      if (ours == nullptr) continue;
      std::printf("count %s %s %lld %lld\n", b.c_str(), w.id.c_str(),
                  static_cast<long long>(ours->insns),
                  static_cast<long long>(ours->loaded + ours->stored));
      for (const auto& [key, n] : ours->by_symbol)
        if (n * 1000 >= ours->insns)  // symbols of 0.1 % or more
          std::printf("symbol %s %s %lld %s\n", b.c_str(), w.id.c_str(), static_cast<long long>(n),
                      key.c_str());
    }
}

struct Baseline {
  std::string compiler, qemu, libc;
  std::map<std::string, int64_t> counts;                         // "build workload"
  std::map<std::string, std::map<std::string, int64_t>> symbols;  // "build workload" -> key -> n
};

Baseline read_baseline(const std::string& path) {
  Baseline base;
  for (const std::string& line : lines_of(read_text(path))) {
    if (line[0] == '#') continue;
    std::istringstream in(line);
    std::string kind, build, workload;
    long long n = 0;
    in >> kind;
    if (kind == "compiler") std::getline(in >> std::ws, base.compiler);
    if (kind == "qemu") std::getline(in >> std::ws, base.qemu);
    if (kind == "libc") std::getline(in >> std::ws, base.libc);
    if (kind == "count" && (in >> build >> workload >> n)) base.counts[build + " " + workload] = n;
    if (kind == "symbol" && (in >> build >> workload >> n)) {
      std::string key;
      std::getline(in >> std::ws, key);
      base.symbols[build + " " + workload][key] = n;
    }
  }
  return base;
}

int gate(const Results& r, const std::string& baseline_path) {
  const Baseline base = read_baseline(baseline_path);
  const bool same_tools =
      base.compiler == r.compiler && base.qemu == r.qemu && base.libc == r.libc;
  std::printf("\nAgainst the baseline (%s):\n", baseline_path.c_str());
  if (!same_tools)
    std::printf("  made with %s, %s, libc %s;\n  this run has %s, %s, libc %s.\n"
                "  Counts differ between tool versions: the differences are shown, not enforced.\n",
                base.compiler.c_str(), base.qemu.c_str(), base.libc.c_str(), r.compiler.c_str(),
                r.qemu.c_str(), r.libc.c_str());
  int risen = 0;
  for (const Workload& w : r.workloads)
    for (const std::string& b : r.builds) {
      const Counts* ours = r.find(b, w.id, "ours");
      if (ours == nullptr) continue;
      const std::string key = b + " " + w.id;
      auto it = base.counts.find(key);
      if (it == base.counts.end()) {
        std::printf("  %s %s (%s): not in the baseline\n", b.c_str(), w.id.c_str(), w.title.c_str());
        continue;
      }
      const int64_t was = it->second, now = ours->insns;
      const double change = was > 0 ? 100.0 * static_cast<double>(now - was) / static_cast<double>(was) : 0.0;
      if (now == was) continue;
      const bool rose = static_cast<double>(now) > static_cast<double>(was) * kAllowedRise;
      // The symbol that grew most explains the rise.
      std::string grew = "?";
      int64_t most = 0;
      const auto old_symbols = base.symbols.find(key);
      for (const auto& [name, n] : ours->by_symbol) {
        int64_t before = 0;
        if (old_symbols != base.symbols.end()) {
          auto s = old_symbols->second.find(name);
          if (s != old_symbols->second.end()) before = s->second;
        }
        if (n - before > most) {
          most = n - before;
          grew = name;
        }
      }
      std::printf("  %s %s %s (%s): %lld -> %lld instructions per call (%+.2f%%)", rose && same_tools ? "FAIL" : "    ",
                  b.c_str(), w.id.c_str(), w.title.c_str(), static_cast<long long>(was),
                  static_cast<long long>(now), change);
      if (now > was)
        std::printf(", most of it in %s (%+lld)", grew.c_str(), static_cast<long long>(most));
      std::printf("\n");
      if (rose) ++risen;
    }
  if (risen == 0) {
    std::printf("  no count rose more than 2%%\n");
    return 0;
  }
  if (!same_tools) return 0;
  std::printf("gate: %d count(s) rose more than 2%%. If the rise is deliberate, run\n"
              "  scripts/run-arm-counts --rebaseline and commit bench/arm/baseline.txt with the change.\n",
              risen);
  return 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: nail_count_table table DIR [--symbols] | gate DIR BASELINE [--symbols] | "
               "baseline DIR\n");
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
  if (command == "baseline" && argc == 3) {
    write_baseline(read_results(dir));
    return 0;
  }
  return usage();
}
