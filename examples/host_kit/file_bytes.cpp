/*
 * Loads whole files into memory, or leaves through fail_file with the path and a reason. Both
 * readers open the file with open_regular_file, compare the length it reports with what the caller
 * accepts, and only then let read_exactly size the buffer and read. The File handle closes the
 * stream on every way out, a thrown failure included.
 */
#include "file_bytes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "failure.h"
#include "input_file.h"

namespace nailscope {
namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Reads `size` bytes, the length the file had when opened, and one more to
// see that it ends there: never more than size + 1 bytes, however the file
// grows meanwhile.
void read_exactly(FILE* file, const std::string& path, uint64_t size, std::vector<uint8_t>* bytes) {
  bytes->resize(static_cast<size_t>(size));
  // An empty vector's data() may be null, so fread is skipped for size 0; the end-of-file test
  // below still runs.
  const size_t got = size == 0 ? 0 : std::fread(bytes->data(), 1, bytes->size(), file);
  if (std::ferror(file)) fail_file(path, std::string("read error: ") + std::strerror(errno));
  // With size 10, a file cut to 7 bytes gives got = 7, and one that has grown fills the buffer but
  // then yields an eleventh byte here.
  if (got != bytes->size() || std::fgetc(file) != EOF)
    fail_file(path, "changed size while being read (" + std::to_string(got) + " of " +
                        std::to_string(size) + " bytes)");
}

}  // namespace

uint64_t regular_file_size(const std::string& path) {
  struct stat info;
  // stat follows links, so a link is judged by its target.
  if (::stat(path.c_str(), &info) != 0) fail_file(path, std::strerror(errno));
  const std::string reason = not_regular_reason(static_cast<uint32_t>(info.st_mode));
  if (!reason.empty()) fail_file(path, reason);
  return static_cast<uint64_t>(info.st_size);
}

std::vector<uint8_t> read_file(const std::string& path, uint64_t min_bytes, uint64_t max_bytes,
                               const char* what) {
  uint64_t size = 0;
  std::string error;
  File file(open_regular_file(path, &size, &error));
  if (!file) fail_file(path, error);
  // A caller that passes min_bytes 0 accepts an empty file and gets an empty vector.
  if (size == 0 && min_bytes > 0) fail_file(path, std::string(what) + " is empty");
  if (size < min_bytes)
    fail_file(path, std::string(what) + " is " + std::to_string(size) + " bytes, below " +
                        std::to_string(min_bytes));
  if (size > max_bytes)
    fail_file(path, std::string(what) + " is " + std::to_string(size) + " bytes, above the " +
                        std::to_string(max_bytes) + " accepted");
  std::vector<uint8_t> bytes;
  read_exactly(file.get(), path, size, &bytes);
  return bytes;
}

void read_file_into(const std::string& path, uint64_t size, std::vector<uint8_t>* bytes) {
  uint64_t found = 0;
  std::string error;
  File file(open_regular_file(path, &found, &error));
  if (!file) fail_file(path, error);
  // The caller learned `size` earlier; a different length at opening is refused before the buffer
  // is touched.
  if (found != size)
    fail_file(path, "changed size while being read (" + std::to_string(found) + " bytes, " +
                        std::to_string(size) + " expected)");
  read_exactly(file.get(), path, size, bytes);
}

}  // namespace nailscope
