// nailscope: the reference host program. Runs camera frames through
// libsegrun and libfitpick in the order a host must call them, and leaves
// the mask, the confidence map and an overlay picture of the selection.
#include <cstdio>
#include <exception>
#include <new>

#include "failure.h"
#include "json_text.h"
#include "options.h"
#include "run.h"
#include "version.h"

int main(int argc, char** argv) {
  using namespace nailscope;
  if (argc <= 1) {
    std::fputs(usage_text().c_str(), stderr);
    return kExitUsage;
  }
  try {
    const Options options = parse_options(argc, argv);
    if (options.help) {
      std::fputs(usage_text().c_str(), stdout);
      return 0;
    }
    if (options.version) {
      std::printf("nailscope %s\n%s\nNPU runtime: %s\n", NAIL_PROJECT_VERSION,
                  library_versions().c_str(), runtime_text().c_str());
      return 0;
    }
    return run(options);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "nailscope: %s\n", shown_text(failure.message).c_str());
    if (failure.exit_code == kExitUsage) std::fputs(usage_text().c_str(), stderr);
    return failure.exit_code;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "nailscope: out of memory\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "nailscope: %s\n", error.what());
  }
  return kExitFailure;
}
