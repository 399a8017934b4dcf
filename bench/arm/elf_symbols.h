// Function symbols of a 32-bit little-endian ELF file (an ARM program or
// shared library), for naming the code that a count belongs to.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace armcounts {

struct Segment {
  uint64_t offset, vaddr, size;  // file offset, address in the file's own terms
};

struct Symbol {
  uint64_t address, size;  // Thumb bit cleared
  std::string name;        // demangled, without its parameter list
};

struct ElfSymbols {
  std::vector<Segment> loads;   // PT_LOAD segments
  std::vector<Symbol> symbols;  // sorted by address
  // The symbol holding address (the file's own terms), or "" when none does.
  std::string name_at(uint64_t address) const;
  // The file's own address of a file offset, or false when no segment maps it.
  bool address_of(uint64_t offset, uint64_t& address) const;
};

// False when the file cannot be read as ELF32 little-endian.
bool read_elf_symbols(const std::string& path, ElfSymbols& out);

}  // namespace armcounts
