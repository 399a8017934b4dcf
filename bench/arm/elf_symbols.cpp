/*
 * Parses a 32-bit little-endian ELF file into load segments and a list of named symbols sorted by
 * address. A lookup takes two steps: address_of turns a file offset into a link-time address
 * through the segments, then name_at finds the symbol holding that address. Both depend on
 * read_elf_symbols having filled the object first.
 */
#include "elf_symbols.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace armcounts {

namespace {

// A read past the end gives 0, so a header entry beyond a truncated file matches none of the
// wanted types. The memcpy allows unaligned offsets.
uint32_t u32(const std::vector<char>& f, size_t at) {
  if (at + 4 > f.size()) return 0;
  uint32_t v;
  std::memcpy(&v, f.data() + at, 4);
  return v;
}
uint16_t u16(const std::vector<char>& f, size_t at) {
  if (at + 2 > f.size()) return 0;
  uint16_t v;
  std::memcpy(&v, f.data() + at, 2);
  return v;
}

std::string readable(const char* mangled) {
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && plain != nullptr ? plain : mangled;
  // The demangler's buffer comes from malloc and name already holds a copy; after a failure this
  // frees null, which does nothing.
  std::free(plain);
  // Keep "ns::function<T>" and drop the parameter list, a template's return
  // type and the anonymous namespace: they make a column wide, and one
  // kernel has one signature anyway.
  if (!name.empty() && name.back() == ')') {
    int depth = 0;
    for (size_t i = name.size(); i-- > 0;) {
      if (name[i] == ')') ++depth;
      if (name[i] == '(' && --depth == 0) {
        name.erase(i);
        break;
      }
    }
  }
  // Must precede the scan for spaces, which would otherwise cut inside this text. "void (anonymous
  // namespace)::f<int>(int)" loses "(int)", then these 23 characters, then "void ", leaving
  // "f<int>".
  for (size_t at; (at = name.find("(anonymous namespace)::")) != std::string::npos;)
    name.erase(at, 23);
  int angle = 0;
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') ++angle;
    if (name[i] == '>') --angle;
    if (name[i] == ' ' && angle == 0) start = i + 1;
  }
  name.erase(0, start);
  return name;
}

}  // namespace

// Appends to out, so pass a fresh object. True means the header was accepted, even if no symbol
// was found.
bool read_elf_symbols(const std::string& path, ElfSymbols& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::vector<char> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (f.size() < 52 ||
      std::memcmp(f.data(),
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      f[4] != 1 || f[5] != 1)
    return false;
  const uint32_t phoff = u32(f, 28), shoff = u32(f, 32);
  const uint16_t phentsize = u16(f, 42), phnum = u16(f, 44);
  const uint16_t shentsize = u16(f, 46), shnum = u16(f, 48);
  for (uint32_t i = 0; i < phnum; ++i) {
    const size_t ph = phoff + size_t{i} * phentsize;
    if (u32(f, ph) == 1)  // PT_LOAD
      out.loads.push_back({u32(f, ph + 4), u32(f, ph + 8), u32(f, ph + 16)});
  }
  // The full symbol table where the file has one, else the dynamic one.
  for (uint32_t wanted : {2u, 11u}) {  // SHT_SYMTAB, SHT_DYNSYM
    for (uint32_t i = 0; i < shnum; ++i) {
      const size_t sh = shoff + size_t{i} * shentsize;
      if (u32(f, sh + 4) != wanted) continue;
      const uint32_t offset = u32(f, sh + 16), size = u32(f, sh + 20), link = u32(f, sh + 24);
      // A symbol table's link field is the index of the section holding its names.
      const size_t strings = u32(f, shoff + size_t{link} * shentsize + 16);
      for (uint32_t at = offset; at + 16 <= offset + size; at += 16) {
        const uint32_t name = u32(f, at), value = u32(f, at + 4), bytes = u32(f, at + 8);
        const unsigned type = static_cast<unsigned char>(f[at + 12]) & 0xf;
        const uint16_t section = u16(f, at + 14);
        if ((type != 2 && type != 0) || section == 0 || value == 0) continue;  // FUNC, NOTYPE
        if (strings + name >= f.size()) continue;
        const char* text = f.data() + strings + name;
        if (text[0] == '\0' || text[0] == '$') continue;  // ARM mapping symbols
        // Bit 0 marks Thumb code in a function symbol, while instruction addresses are even:
        // 0x10431 is stored as 0x10430.
        out.symbols.push_back({value & ~1u, bytes, readable(text)});
      }
    }
    if (!out.symbols.empty()) break;
  }
  // name_at's binary search needs this order.
  std::sort(out.symbols.begin(), out.symbols.end(),
            [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
  return true;
}

std::string ElfSymbols::name_at(uint64_t address) const {
  // Finds the first symbol above the address, then steps back one. With symbols at 0x100 (size
  // 0x20) and 0x200, 0x110 gives the first and 0x120 gives "".
  auto it = std::upper_bound(symbols.begin(), symbols.end(), address,
                             [](uint64_t a, const Symbol& s) { return a < s.address; });
  if (it == symbols.begin()) return "";
  --it;
  // Prefer a sized symbol that covers the address; a NOTYPE label of
  // assembly code has no size and holds up to the next symbol.
  if (it->size != 0 && address >= it->address + it->size) return "";
  return it->name;
}

bool ElfSymbols::address_of(uint64_t offset, uint64_t& address) const {
  for (const Segment& s : loads)
    if (offset >= s.offset && offset < s.offset + s.size) {
      address = offset - s.offset + s.vaddr;
      return true;
    }
  return false;
}

}  // namespace armcounts
