// 64-bit sizes and inode numbers on 32-bit targets too.
#define _FILE_OFFSET_BITS 64
#include "output_guard.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "failure.h"
#include "input_file.h"
#include "own_output.h"
#include "picture_file.h"

namespace nailscope {
namespace {

namespace fs = std::filesystem;

using Identity = std::pair<uint64_t, uint64_t>;  // device, inode

// Two paths name the same file when device and inode agree, so different spellings, hard links and
// symbolic links (stat follows them) all compare equal. On failure *identity is left as it was, so
// callers must test the result before using it.
bool identify(const std::string& path, Identity* identity) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  *identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return true;
}

// Relative paths of everything the run writes into --out.
std::vector<std::string> planned_outputs(const Options& o, const FrameSet& set) {
  const std::vector<std::string> pictures = {picture_name("mask", 1), picture_name("confidence", 3),
                                             picture_name("overlay", 3)};
  std::vector<std::string> names;
  // With --out-each every readable frame gets its own subfolder. A frame with a problem yields no
  // pictures, so no names are planned for it.
  if (o.out_each) {
    for (const FrameFile& frame : set.files)
      if (frame.problem.empty())
        for (const std::string& picture : pictures)
          names.push_back(frame.output_name + "/" + picture);
  } else {
    names = pictures;
  }
  if (o.sweep) names.push_back("sweep.csv");
  // The .jsonl file needs both options; --sweep alone plans just the .csv.
  if (o.sweep && o.json) names.push_back("sweep.jsonl");
  return names;
}

// The folder of frames and the folder of truth masks are the user's: no
// output goes into either, however it is named.
void check_folder(const std::string& folder, const char* option, const Options& o,
                  const FrameSet& set) {
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) return;  // made by the run
  if (!S_ISDIR(info.st_mode)) fail_file(folder, "exists but is not a folder");
  const Identity out = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  Identity input;
  std::error_code error;
  // Compared by identity, so "frames", "./frames" and a link to it are all caught. For a single
  // frame o.frame is a file, and this comparison is skipped.
  if (set.from_folder && identify(o.frame, &input) && input == out)
    fail_usage(std::string(option) + " " + folder + " is the folder of frames (--frame " + o.frame +
               "); the outputs need a folder of their own");
  // The truth may also be a single file, hence the folder test. The error argument keeps
  // is_directory from throwing when the path cannot be examined.
  if (!o.truth.empty() && fs::is_directory(o.truth, error) && identify(o.truth, &input) &&
      input == out)
    fail_usage(std::string(option) + " " + folder + " is the folder of truth masks (--truth " +
               o.truth + "); the outputs need a folder of their own");
}

}  // namespace

void check_replaceable(const std::string& target, bool overwrite) {
  struct stat link;
  // lstat looks at the name itself, so a symbolic link whose target is gone still counts as
  // something there. Only ENOENT means the name is free: if a parent of the path is a plain file,
  // the error is ENOTDIR and the run fails here.
  if (::lstat(target.c_str(), &link) != 0) {
    if (errno == ENOENT) return;
    fail_file(target, std::string("cannot be written: ") + std::strerror(errno));
  }
  struct stat info;
  // Follows a link to what it points at. This comes before the look at the record and at
  // overwrite, so neither can let an output replace something that is not a regular file. A
  // dangling link fails this stat and goes on to those two checks.
  if (::stat(target.c_str(), &info) == 0) {
    const std::string reason = not_regular_reason(static_cast<uint32_t>(info.st_mode));
    if (!reason.empty())
      fail_file(target, reason + "; the output of that name cannot take its place");
  }
  if (OwnOutput(fs::path(target).parent_path().string()).holds(target)) return;
  if (!overwrite)
    fail_file(target,
              "exists, and nailscope did not write it; the run would replace it (--overwrite "
              "allows that)");
}

void check_output_plan(const Options& o, const FrameSet& set,
                       const std::vector<std::string>& truth_masks) {
  // Gathered in full before any target is looked at, since any output may collide with any input.
  // Paths that cannot be identified are left out, having no file to protect.
  std::set<Identity> inputs;
  Identity id;
  std::vector<std::string> paths = {o.model, o.groups};
  for (const FrameFile& frame : set.files) paths.push_back(frame.path);
  paths.insert(paths.end(), truth_masks.begin(), truth_masks.end());
  for (const std::string& path : paths)
    if (!path.empty() && identify(path, &id)) inputs.insert(id);

  // Checked by itself because with --out-each the pictures lie in subfolders, and --out need not
  // be the parent of any target.
  check_folder(o.out, "--out", o, set);
  std::set<std::string> folders = {fs::path(o.out).string()};
  std::vector<std::pair<fs::path, const char*>> targets;  // the file, the option that asks for it
  for (const std::string& relative : planned_outputs(o, set))
    targets.emplace_back(fs::path(o.out) / relative, "--out");
  // --save-output: NAME.npy and NAME.txt for each frame.
  if (!o.save_output.empty())
    for (const FrameFile& frame : set.files)
      if (frame.problem.empty())
        for (const char* suffix : {".npy", ".txt"})
          targets.emplace_back(fs::path(o.save_output) / (frame.output_name + suffix),
                               "--save-output");
  for (const auto& [target, option] : targets) {
    const std::string folder = target.parent_path().string();
    // insert reports whether the folder is new, so the three pictures in one frame's subfolder
    // cause one folder check, not three.
    if (folders.insert(folder).second) check_folder(folder, option, o, set);
    // Stands before check_replaceable, so that --overwrite cannot permit replacing an input, even
    // one reached through a link.
    if (identify(target.string(), &id) && inputs.count(id) != 0)
      fail_file(target.string(),
                "is an input of this run; give " + std::string(option) + " a folder of its own");
    check_replaceable(target.string(), o.overwrite);
  }
}

}  // namespace nailscope
