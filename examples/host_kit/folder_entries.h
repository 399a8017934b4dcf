// A folder's entries as the programs that take a folder of pictures see
// them: each entry's name, path, and whether it is a regular file (after
// links), so that the caller decides what it takes and what it skips.
#pragma once

#include <string>
#include <vector>

namespace nailscope {

struct FolderEntry {
  std::string name;  // the file name alone
  std::string path;  // folder/name
  bool regular_file = false;
  bool hidden() const { return name.empty() || name[0] == '.'; }
};

// Every entry, in the order the file system gives; throws a Failure naming
// the folder when it cannot be read to the end.
std::vector<FolderEntry> folder_entries(const std::string& folder);

}  // namespace nailscope
