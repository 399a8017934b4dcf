// nailscope's command line.
#pragma once

#include <cstdint>
#include <string>

namespace nailscope {

struct Options {
  std::string model;
  std::string frame;  // a .png/.jpg file, a raw NV12 file or a folder of frames
  std::string groups;
  std::string out = "out";
  std::string inspect;  // --inspect MODEL: report the model's tensors instead of a run
  std::string truth;    // ground-truth mask file or folder: score each frame against it
  // Raw NV12 geometry; 0 means not given (stride then defaults to width).
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
  bool stride_given = false;
  // The model's tensor sizes, which nail_session_open checks the model
  // against. The defaults are those of the bundled demo model.
  uint32_t input_width = 320;
  uint32_t input_height = 320;
  uint32_t output_width = 160;
  uint32_t output_height = 160;
  bool input_size_given = false;  // on the command line, not the default
  bool output_size_given = false;
  uint32_t margin = 4;
  uint32_t threshold = 128;
  uint32_t repeat = 1;
  bool stages = false;      // time the stages of each frame one by one
  bool json = false;        // one JSON line per frame on stdout instead of text
  bool out_each = false;    // a folder run writes pictures for every frame
  bool sweep = false;       // with truth: judge every threshold and margin on the same masks
  bool overwrite = false;   // outputs may replace files in --out that nailscope did not write
  uint32_t jobs = 0;        // workers for a folder's frames; 0: the CPUs the process may use
  bool quiet = false;       // no progress line on a terminal
  uint32_t png_level = 1;   // zlib level of the PNG pictures
  std::string save_output;  // --save-output DIR: each frame's int8 output tensor as .npy
  bool help = false;
  bool version = false;
};

// Parses argv; throws a usage Failure naming the option at fault.
Options parse_options(int argc, char** argv);

std::string usage_text();

// The CPUs this process may run on (sched_getaffinity), at least 1.
uint32_t usable_cpus();

}  // namespace nailscope
