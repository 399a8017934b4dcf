// All-or-nothing output: files are written into a hidden staging folder
// inside the output folder and renamed into place only when the whole run
// has succeeded. A run that fails removes the staging folder again, and the
// output folder too if this run created it, so earlier results stay as they
// were and no half set of pictures is ever left behind.
#pragma once

#include <string>
#include <vector>

namespace nailscope {

class OutputSet {
 public:
  // Creates the output folder (and missing parents) and the staging folder;
  // throws a Failure naming the folder when either cannot be made.
  // `overwrite`: staged files may replace files nailscope did not write.
  explicit OutputSet(const std::string& folder, bool overwrite = false);
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Path to write `relative` (e.g. "mask.png" or "frame_01/mask.png") to;
  // creates the staging subfolder it needs.
  std::string stage(const std::string& relative);

  // Renames every staged file to its final place and removes the staging
  // folder. Returns the final paths in the order they were staged. Nothing
  // is moved when any final path holds a file that may not be replaced
  // (output_guard.h): the Failure names it.
  std::vector<std::string> commit();

 private:
  void roll_back();

  std::string folder_;
  std::string staging_;
  std::vector<std::string> created_;  // folders this run made, outermost first
  std::vector<std::string> staged_;   // relative paths
  bool overwrite_ = false;
  bool committed_ = false;
};

}  // namespace nailscope
