/*
 * Lists one folder level into memory, using error codes instead of filesystem exceptions until the
 * walk is over.
 */
#include "folder_entries.h"

#include <filesystem>
#include <system_error>

#include "failure.h"

namespace nailscope {

std::vector<FolderEntry> folder_entries(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<FolderEntry> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    FolderEntry entry;
    entry.name = it->path().filename().string();
    entry.path = it->path().string();
    std::error_code kind_error;
    // A separate error code, so that an entry whose kind can't be read counts as not regular and
    // the walk goes on.
    entry.regular_file = it->is_regular_file(kind_error) && !kind_error;
    entries.push_back(std::move(entry));
  }
  if (error) fail_file(folder, error.message());
  return entries;
}

}  // namespace nailscope
