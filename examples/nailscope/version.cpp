/*
 * Builds the texts that name the libraries and the NPU runtime. Library versions are compile-time
 * strings, while the runtime is found by asking the dynamic loader about the running process.
 */
#include "version.h"

#include <dlfcn.h>

#include "fitpick.h"
#include "rknn_api.h"
#include "segrun.h"

namespace nailscope {

std::string library_versions() {
  return std::string("libsegrun ") + SEGRUN_VERSION_STRING + ", libfitpick " +
         FITPICK_VERSION_STRING + " (selection interface " +
         std::to_string(nail_selection_abi_version()) + ")";
}

bool runtime_is_standin() {
  // Only our stand-in exports its test trace.
  return dlsym(RTLD_DEFAULT, "rknn_standin_trace_size") != nullptr;
}

std::string runtime_text() {
  Dl_info info = {};
  // dladdr finds the shared object that holds rknn_init; if it fails or gives no name, a fixed
  // text replaces the path.
  const std::string file =
      dladdr(reinterpret_cast<void*>(&rknn_init), &info) != 0 && info.dli_fname != nullptr
          ? info.dli_fname
          : "librknnmrt.so (location unknown)";
  return file +
         (runtime_is_standin()
              ? " (the project's stand-in: runs on the CPU: rule models, and ONNX networks in "
                "builds with OpenCV's DNN)"
              : " (the platform's runtime)");
}

}  // namespace nailscope
