#include "version.h"

#include <dlfcn.h>

#include "fitpick.h"
#include "rknn_api.h"
#include "segrun.h"

// The libraries' own version macros when their headers have them, else the
// version of the build they come from.
#if defined(NAIL_SEGRUN_VERSION_STRING)
#define SEGRUN_VERSION_TEXT NAIL_SEGRUN_VERSION_STRING
#else
#define SEGRUN_VERSION_TEXT NAIL_PROJECT_VERSION
#endif
#if defined(NAIL_FITPICK_VERSION_STRING)
#define FITPICK_VERSION_TEXT NAIL_FITPICK_VERSION_STRING
#else
#define FITPICK_VERSION_TEXT NAIL_PROJECT_VERSION
#endif

namespace nailscope {

std::string library_versions() {
  return std::string("libsegrun ") + SEGRUN_VERSION_TEXT + ", libfitpick " + FITPICK_VERSION_TEXT +
         " (selection interface " + std::to_string(nail_selection_abi_version()) + ")";
}

bool runtime_is_standin() {
  // Only our stand-in exports its test trace.
  return dlsym(RTLD_DEFAULT, "rknn_standin_trace_size") != nullptr;
}

std::string runtime_text() {
  Dl_info info = {};
  const std::string file = dladdr(reinterpret_cast<void*>(&rknn_init), &info) != 0 && info.dli_fname != nullptr
                               ? info.dli_fname
                               : "librknnmrt.so (location unknown)";
  return file + (runtime_is_standin() ? " (the project's stand-in: runs on the CPU, computes no network)"
                                      : " (the platform's runtime)");
}

}  // namespace nailscope
