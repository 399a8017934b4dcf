/*
 * Reads whole regular files into memory and reports every problem through fail_file with the path.
 * read_file checks the size against the caller's bounds first, then hands that size to
 * read_file_into, which insists on finding exactly that many bytes.
 */
#include "file_bytes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "failure.h"

namespace nailscope {
namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

uint64_t regular_file_size(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) fail_file(path, std::strerror(errno));
  // Folders get their own message; the next test turns away pipes, devices and the like, whose
  // st_size does not tell how much can be read.
  if (S_ISDIR(info.st_mode)) fail_file(path, "is a folder, not a file");
  if (!S_ISREG(info.st_mode)) fail_file(path, "not a regular file");
  return static_cast<uint64_t>(info.st_size);
}

std::vector<uint8_t> read_file(const std::string& path, uint64_t min_bytes, uint64_t max_bytes,
                               const char* what) {
  const uint64_t size = regular_file_size(path);
  // Both bounds are inclusive and are checked before any buffer is allocated; min_bytes 0 lets an
  // empty file through.
  if (size == 0 && min_bytes > 0) fail_file(path, std::string(what) + " is empty");
  if (size < min_bytes)
    fail_file(path, std::string(what) + " is " + std::to_string(size) + " bytes, below " +
                        std::to_string(min_bytes));
  if (size > max_bytes)
    fail_file(path, std::string(what) + " is " + std::to_string(size) + " bytes, above the " +
                        std::to_string(max_bytes) + " accepted");
  std::vector<uint8_t> bytes;
  read_file_into(path, size, &bytes);
  return bytes;
}

void read_file_into(const std::string& path, uint64_t size, std::vector<uint8_t>* bytes) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) fail_file(path, std::strerror(errno));
  bytes->resize(static_cast<size_t>(size));
  const size_t got = size == 0 ? 0 : std::fread(bytes->data(), 1, bytes->size(), file.get());
  // Tested before the length, so a failed read is not reported as a size change.
  if (std::ferror(file.get())) fail_file(path, std::string("read error: ") + std::strerror(errno));
  // The extra fgetc catches growth: a file measured at 100 bytes that now has 120 fills the
  // buffer, yet still yields a byte here.
  if (got != bytes->size() || std::fgetc(file.get()) != EOF)
    fail_file(path, "changed size while being read (" + std::to_string(got) + " of " +
                        std::to_string(size) + " bytes)");
}

}  // namespace nailscope
