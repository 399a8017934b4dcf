// --version: the library versions the program was built with and the NPU
// runtime it loaded.
#pragma once

#include <string>

namespace nailscope {

// "libsegrun 1.0.0, libfitpick 1.0.0 (selection interface 1)".
std::string library_versions();

// The file librknnmrt.so was loaded from, and whether it is our stand-in.
std::string runtime_text();

bool runtime_is_standin();

}  // namespace nailscope
