/*
 * Writes and reads a folder's list of finished pictures. record_own_output() reads the old list,
 * drops entries whose files have changed or gone, adds the new names and puts the result in place
 * with one rename. OwnOutput reads the same list once, in its constructor, and holds() compares a
 * file's current identity with that copy, so a list written later is not seen by an existing
 * object.
 */
#include "own_output.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace nailscope {
namespace {

constexpr char kListName[] = ".nailscope-output";
constexpr char kListHeader[] =
    "# Pictures nailscope wrote into this folder (device inode size mtime name);\n"
    "# a nailscope run over this folder skips them.\n";

std::string list_path(const std::string& folder) { return folder + "/" + kListName; }

// A regular file's identity; false when there is none.
bool identify(const std::string& path, FileIdentity* identity) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
               static_cast<uint64_t>(info.st_size), static_cast<int64_t>(info.st_mtime)};
  return true;
}

// The list's entries: identity and name, one file a line.
struct Entry {
  FileIdentity id;
  std::string name;
};

std::vector<Entry> read_list(const std::string& folder) {
  std::vector<Entry> entries;
  std::ifstream in(list_path(folder));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Entry e;
    // Extraction stops at the space after the time; get() takes it and getline the rest, so a name
    // with spaces survives: "5 77 900 1700 my mask.png" gives "my mask.png".
    if (fields >> e.id.device >> e.id.inode >> e.id.size >> e.id.modified && fields.get() == ' ' &&
        std::getline(fields, e.name) && !e.name.empty())
      entries.push_back(e);
  }
  return entries;
}

}  // namespace

OwnOutput::OwnOutput(const std::string& folder) {
  for (const Entry& e : read_list(folder)) files_.push_back(e.id);
}

bool OwnOutput::holds(const std::string& path) const {
  FileIdentity identity;
  if (files_.empty() || !identify(path, &identity)) return false;
  for (const FileIdentity& file : files_)
    if (file == identity) return true;
  return false;
}

void record_own_output(const std::string& folder, const std::vector<std::string>& names,
                       const std::string& scratch) {
  const std::set<std::string> fresh(names.begin(), names.end());
  std::string text = kListHeader;
  // Three unsigned values of up to 20 digits, a signed one of up to 20 characters, four spaces and
  // the ending null need 85 bytes.
  char fields[96];
  auto add = [&](const std::string& name, const FileIdentity& id) {
    std::snprintf(fields, sizeof fields, "%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRId64 " ",
                  id.device, id.inode, id.size, id.modified);
    text += fields + name + "\n";
  };
  // Earlier entries stay while their files are as they were.
  FileIdentity id;
  for (const Entry& e : read_list(folder))
    if (fresh.count(e.name) == 0 && identify(folder + "/" + e.name, &id) && id == e.id)
      add(e.name, id);
  for (const std::string& name : names)
    if (name.find('\n') == std::string::npos && identify(folder + "/" + name, &id)) add(name, id);
  std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes, so a full disk shows in the test of `out` before the old list is replaced.
  out.close();
  if (!out || std::rename(scratch.c_str(), list_path(folder).c_str()) != 0)
    std::remove(scratch.c_str());
}

}  // namespace nailscope
