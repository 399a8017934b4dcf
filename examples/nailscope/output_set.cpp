#include "output_set.h"

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <system_error>

#include "failure.h"
#include "output_guard.h"
#include "own_output.h"

namespace nailscope {
namespace {

namespace fs = std::filesystem;

// Creates `folder` and its missing parents, noting each one made.
void make_folders(const fs::path& folder, std::vector<std::string>* created) {
  std::vector<fs::path> missing;
  std::error_code error;
  for (fs::path p = folder; !p.empty() && !fs::exists(p, error); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!fs::create_directory(*it, error) && error)
      fail_file(it->string(), "cannot create the output folder: " + error.message());
    created->push_back(it->string());
  }
  if (!fs::is_directory(folder, error)) fail_file(folder.string(), "exists but is not a folder");
}

}  // namespace

OutputSet::OutputSet(const std::string& folder, bool overwrite)
    : folder_(folder), overwrite_(overwrite) {
  // A constructor that throws runs no destructor: undo by hand.
  try {
    make_folders(folder_, &created_);
  } catch (...) {
    roll_back();
    throw;
  }
  std::string pattern = (fs::path(folder_) / ".nailscope-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    const std::error_code error(errno, std::generic_category());
    roll_back();
    fail_file(folder_, "cannot write into the output folder: " + error.message());
  }
  staging_ = pattern;
}

OutputSet::~OutputSet() {
  if (!committed_) roll_back();
}

std::string OutputSet::stage(const std::string& relative) {
  const fs::path target = fs::path(staging_) / relative;
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) fail_file(target.parent_path().string(), "cannot create: " + error.message());
  staged_.push_back(relative);
  return target.string();
}

std::vector<std::string> OutputSet::commit() {
  std::vector<std::string> finals;
  std::error_code error;
  // Again at the end: a file may have taken an output's name during the run.
  for (const std::string& relative : staged_)
    check_replaceable((fs::path(folder_) / relative).string(), overwrite_);
  for (const std::string& relative : staged_) {
    const fs::path target = fs::path(folder_) / relative;
    fs::create_directories(target.parent_path(), error);
    if (!error) fs::rename(fs::path(staging_) / relative, target, error);
    if (error) fail_file(target.string(), "cannot move into place: " + error.message());
    finals.push_back(target.string());
  }
  // Each folder that received pictures lists them, so that a run over that
  // folder's frames does not take them for frames.
  std::map<std::string, std::vector<std::string>> by_folder;
  for (const std::string& relative : staged_) {
    const fs::path target = fs::path(folder_) / relative;
    by_folder[target.parent_path().string()].push_back(target.filename().string());
  }
  for (const auto& folder : by_folder)
    record_own_output(folder.first, folder.second, (fs::path(staging_) / ".list").string());
  committed_ = true;
  fs::remove_all(staging_, error);
  return finals;
}

void OutputSet::roll_back() {
  std::error_code error;
  if (!staging_.empty()) fs::remove_all(staging_, error);
  // Innermost first; remove() leaves a folder alone unless it is empty.
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) fs::remove(*it, error);
}

}  // namespace nailscope
