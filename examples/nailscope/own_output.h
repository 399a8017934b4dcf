// The pictures nailscope wrote into a folder, listed in a hidden file there
// (.nailscope-output), so that a run over that folder as a folder of frames
// skips them. A file is known by its identity (device, inode, size and
// modification time), not by its name: the user's own photo saved as
// mask.png is still a frame, and a picture renamed in the folder is still
// skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nailscope {

// Adds `names` (files directly in `folder`, just written) to the folder's
// list, keeping the earlier entries whose files are still unchanged. The
// list is replaced whole, by a rename from `scratch` (a path on the same
// file system). Best effort: without the list a later run only takes the
// pictures for frames and says why it cannot use them.
void record_own_output(const std::string& folder, const std::vector<std::string>& names,
                       const std::string& scratch);

// What tells a file from any other that takes its name or place later.
struct FileIdentity {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modified = 0;  // seconds
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified == o.modified;
  }
};

class OwnOutput {
 public:
  explicit OwnOutput(const std::string& folder);
  // Whether the file at `path` is one that the folder's list names.
  bool holds(const std::string& path) const;

 private:
  std::vector<FileIdentity> files_;
};

}  // namespace nailscope
