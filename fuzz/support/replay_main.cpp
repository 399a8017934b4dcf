// The main of a fuzz target outside libFuzzer: runs LLVMFuzzerTestOneInput
// once on every file named, folders taken as the files in them (sorted by
// name), so that every build, cross and sanitizer builds included, replays
// the committed corpora. Each input lies in a sealed guarded buffer, so the
// harness reading past it or writing into it faults. Finding nothing to
// replay is a failure: a corpus that went missing must not pass.
//   fuzz_<name> FILE_OR_FOLDER...

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "guarded_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// The build gives every host program 64-bit sizes and inode numbers
// (_FILE_OFFSET_BITS, top-level CMakeLists.txt); on a 32-bit target without
// them stat and readdir fail on file systems with large inode numbers.
static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8, "64-bit off_t and ino_t");

namespace {

bool read_file(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bytes->clear();
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) != 0)
    bytes->insert(bytes->end(), chunk, chunk + n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// The regular files that `path` names: itself, or those in the folder.
bool collect(const std::string& path, std::vector<std::string>* files) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    files->push_back(path);
    return true;
  }
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  std::vector<std::string> found;
  bool ok = true;
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string file = path + "/" + entry->d_name;
    if (entry->d_name[0] == '.') continue;
    if (stat(file.c_str(), &st) != 0)
      ok = false;
    else if (S_ISREG(st.st_mode))
      found.push_back(file);
    errno = 0;
  }
  if (errno != 0) ok = false;
  closedir(dir);
  if (!ok) return false;
  std::sort(found.begin(), found.end());
  files->insert(files->end(), found.begin(), found.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (!collect(argv[i], &files)) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
      return 2;
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...  (no inputs found)\n", argv[0]);
    return 2;
  }
  std::vector<std::vector<uint8_t>> inputs(files.size());
  size_t largest = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!read_file(files[i], &inputs[i])) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], files[i].c_str());
      return 2;
    }
    largest = std::max(largest, inputs[i].size());
  }
  nailtest::GuardedBuffer slot(nailtest::GuardedBuffer::Room{largest});
  for (size_t i = 0; i < files.size(); ++i) {
    uint8_t* data = slot.place(inputs[i].size(), 0);
    slot.assign(inputs[i]);
    slot.seal();
    // libFuzzer's banner line, so that a crash log names the input.
    std::fprintf(stderr, "Running: %s\n", files[i].c_str());
    LLVMFuzzerTestOneInput(data, inputs[i].size());
  }
  std::printf("replayed %zu inputs\n", files.size());
  return 0;
}
