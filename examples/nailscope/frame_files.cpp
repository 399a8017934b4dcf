/*
 * Turns the frame path given in the options into a checked list of frames, and later loads them
 * one at a time as NV12. find_frames has to run first: it lists the folder or takes the single
 * file, probes each path for format and geometry, and fixes the one size the set shares.
 * load_frame then relies on the row stride, byte count and set size recorded there. Errors travel
 * as a thrown Failure; for a folder, find_frames catches those raised while probing a frame and
 * stores the text in that frame's problem, which load_frame throws when the frame's turn comes.
 */
#include "frame_files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "failure.h"
#include "file_bytes.h"
#include "folder_entries.h"
#include "input_file.h"
#include "model_check.h"
#include "numbers.h"
#include "nv12_encode.h"
#include "own_output.h"
#include "segrun.h"
#if NAIL_HAVE_PNG
#include "png_file.h"
#endif
#if NAIL_HAVE_JPEG
#include "jpeg_file.h"
#endif

namespace nailscope {
namespace {

namespace fs = std::filesystem;

bool is_jpeg_name(const std::string& path) {
  const std::string e = lower_extension(path);
  return e == ".jpg" || e == ".jpeg";
}
// Decides by the extension alone, ignoring case; the contents are not read here, which is why
// misnamed files get their own check later.
bool is_frame_name(const std::string& path) {
  return is_png_name(path) || is_jpeg_name(path) || lower_extension(path) == ".nv12";
}

// What a file's first bytes say it is ("PNG picture"), for messages about
// misnamed frames; empty when neither.
std::string sniff_picture(const std::string& path) {
  // Eight bytes cover the longest signature picture_kind compares, the PNG one.
  std::vector<uint8_t> head(8);
  uint64_t size = 0;
  std::string error;
  FILE* file = open_regular_file(path, &size, &error);
  // A file that cannot be opened gives the same answer as an unknown one. The result feeds only
  // the wording of a message, so the cause is dropped.
  if (file == nullptr) return "";
  // Cuts the buffer to the bytes really read. A 2-byte file leaves a 2-byte vector, and
  // picture_kind tests the length before it compares.
  head.resize(std::fread(head.data(), 1, head.size(), file));
  std::fclose(file);
  return picture_kind(head);
}

// "this file is a PNG picture, not a raw NV12 frame (name it .png)", or empty.
std::string misnamed_picture(const std::string& path) {
  const std::string kind = sniff_picture(path);
  if (kind.empty()) return "";
  // The first letter is enough to pick the extension because picture_kind returns only "PNG
  // picture", "JPEG picture" or an empty string. A new kind there needs a change here too.
  return "this file is a " + kind + ", not a raw NV12 frame (name it ." +
         (kind[0] == 'P' ? "png" : "jpg") + ")";
}

// Refuses a photo that cannot become a frame. NV12 stores one chroma pair for each 2x2 block of
// pixels, so 641x480 is refused although it lies within the limits.
void check_photo_geometry(const std::string& path, const char* kind, uint32_t width,
                          uint32_t height) {
  if (width < 2 || height < 2 || width > NAIL_GRID_MAX_SIDE || height > NAIL_GRID_MAX_SIDE)
    fail_file(path, std::string(kind) + " is " + size_text(width, height) +
                        "; frames measure 2 to " + std::to_string(NAIL_GRID_MAX_SIDE) + " a side");
  if (width % 2 != 0 || height % 2 != 0)
    fail_file(path, std::string(kind) + " is " + size_text(width, height) +
                        "; NV12 needs an even width and height (crop it by a pixel)");
}

// With both photo libraries built in, no call to this is compiled, hence maybe_unused. The
// noreturn matters to probe_photo, whose width and height stay unset on that path.
[[noreturn, maybe_unused]] void fail_not_built(const std::string& path, const char* kind,
                                               const char* library) {
  fail_file(path, std::string("a ") + kind + " photo, but this nailscope was built without " +
                      library + "; give it raw NV12 frames, or build it with " + library);
}

// Any format other than PNG is taken as JPEG here, so the caller must not pass a raw frame.
void probe_photo(const std::string& path, FrameFormat format, uint32_t* width, uint32_t* height) {
  std::string error;
  if (format == FrameFormat::kPng) {
#if NAIL_HAVE_PNG
    PngSize size;
    if (!read_png_size(path, &size, &error)) fail_file(path, error);
    *width = size.width;
    *height = size.height;
#else
    fail_not_built(path, "PNG", "libpng");
#endif
  } else {
#if NAIL_HAVE_JPEG
    JpegSize size;
    if (!read_jpeg_size(path, &size, &error)) fail_file(path, error);
    *width = size.width;
    *height = size.height;
#else
    fail_not_built(path, "JPEG", "libjpeg");
#endif
  }
  check_photo_geometry(path, format_name(format), *width, *height);
}

// A raw frame of the wrong length: what it is instead, if that can be told.
std::string raw_size_hint(const std::string& path, uint64_t file_size, uint32_t width,
                          uint32_t height, uint32_t stride) {
  // Contents come first: if the file is really a photo, that explains the wrong length, and a
  // stride computed from it would mislead.
  const std::string picture = misnamed_picture(path);
  if (!picture.empty()) return "; " + picture;
  const uint64_t rows = uint64_t{height} * 3;
  // Solves size = stride * height * 3 / 2 for the stride, doubled to stay in whole numbers. A
  // 506880-byte file given as 640x480 yields 1013760 / 1440 = 704 with no remainder, so stride 704
  // is suggested.
  if (file_size * 2 % rows == 0) {
    const uint64_t fits = file_size * 2 / rows;
    // A stride narrower than the picture, or above the limit, is not offered even when the
    // division comes out even.
    if (fits >= width && fits != stride && fits <= NAIL_NV12_MAX_ROW_STRIDE)
      return "; that length fits stride " + std::to_string(fits) + " (--stride " +
             std::to_string(fits) + ")";
  }
  return "";
}

// Probes one file and returns it with its own geometry in *width, *height.
FrameFile probe_frame(const std::string& path, const Options& options, uint32_t* width,
                      uint32_t* height) {
  FrameFile frame;
  frame.path = path;
  // Only the last extension is removed, so "cam.01.png" becomes "cam.01".
  frame.output_name = fs::path(path).stem().string();
  const uint64_t file_size = regular_file_size(path);
  if (is_png_name(path) || is_jpeg_name(path)) {
    frame.format = is_png_name(path) ? FrameFormat::kPng : FrameFormat::kJpeg;
    probe_photo(path, frame.format, width, height);
    // A width of 0 means no size was given. Photos carry their own size, so the options can only
    // confirm it, not override it.
    if (options.width != 0 && (options.width != *width || options.height != *height))
      fail_file(path, std::string(format_name(frame.format)) + " is " + size_text(*width, *height) +
                          ", but --width/--height say " + size_text(options.width, options.height));
    // A converted photo has no row padding: load_frame passes this stride on to rgb_to_nv12.
    frame.row_stride = *width;
  } else {
    // Raw NV12 has no header, so its size must come from the options. Without one, the contents
    // are looked at first, so that a photo with the wrong extension gets the more useful message.
    if (options.width == 0) {
      const std::string picture = misnamed_picture(path);
      if (!picture.empty()) fail_file(path, picture);
      fail_file(path, "a raw NV12 frame needs --width and --height (photos end in .png or .jpg)");
    }
    *width = options.width;
    *height = options.height;
    frame.row_stride = options.stride;
  }
  // The luma plane takes stride * height bytes and the interleaved chroma plane half as much:
  // stride 1920 and height 1080 give 3110400. The product is formed in 64 bits so that the
  // comparison below sees the true value before it is narrowed to 32.
  const uint64_t expected = uint64_t{frame.row_stride} * *height * 3 / 2;
  if (expected > UINT32_MAX)
    fail_file(path, "frame of " + std::to_string(expected) + " bytes is too large");
  frame.nv12_size = static_cast<uint32_t>(expected);
  // Only a raw file can be checked by length; a photo's size on disk says nothing about its NV12
  // size.
  if (frame.format == FrameFormat::kRawNv12 && file_size != expected)
    fail_file(path, "raw NV12 frame is " + std::to_string(file_size) + " bytes; " +
                        size_text(*width, *height) + " with stride " +
                        std::to_string(frame.row_stride) + " takes " + std::to_string(expected) +
                        raw_size_hint(path, file_size, *width, *height, frame.row_stride));
  return frame;
}

// Compares what the paths refer to rather than their spelling, so a symlink or "./out" still
// matches "out". An error, such as a path that does not exist yet, counts as different.
bool same_place(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

// The folder's frames in name order; everything else (hidden entries,
// other files, subfolders, the output folder, the pictures an earlier run
// wrote here) goes to *skipped.
std::vector<std::string> list_folder(const std::string& folder, const std::string& out,
                                     std::vector<std::string>* skipped) {
  std::vector<std::string> paths;
  const OwnOutput own(folder);
  for (const FolderEntry& entry : folder_entries(folder)) {
    // The tests run left to right, so the file system is asked about the output path only for
    // visible regular files with a frame name.
    if (entry.hidden() || !entry.regular_file || !is_frame_name(entry.name) ||
        same_place(entry.path, out))
      skipped->push_back(entry.name);
    else if (own.holds(entry.path))
      skipped->push_back(entry.name + " (written by nailscope)");
    else
      paths.push_back(entry.path);
  }
  // Plain byte order, not numeric order: "frame10.png" comes before "frame2.png" unless the
  // numbers are padded with zeros.
  std::sort(paths.begin(), paths.end());
  std::sort(skipped->begin(), skipped->end());
  if (paths.empty())
    fail_file(folder, "no frames in this folder (frames end in .nv12, .png, .jpg or .jpeg)");
  return paths;
}

}  // namespace

// A name that is just a dot and a word, such as ".png", has no extension by the rules of
// std::filesystem and gives an empty string.
std::string lower_extension(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

bool is_png_name(const std::string& path) { return lower_extension(path) == ".png"; }

const char* format_name(FrameFormat format) {
  switch (format) {
    case FrameFormat::kRawNv12: return "raw NV12";
    case FrameFormat::kPng: return "PNG";
    case FrameFormat::kJpeg: return "JPEG";
  }
  return "?";
}

// The first frame that probes well sets the size for the set. If a.png is broken, b.png is 640x480
// and c.png is 320x240, then b.png sets the size, while a.png and c.png stay in the list with a
// problem noted.
FrameSet find_frames(const Options& options) {
  FrameSet set;
  std::error_code error;
  // With the error_code form, a path that does not exist gives false instead of throwing, and goes
  // on to probe_frame as a single file.
  set.from_folder = fs::is_directory(options.frame, error);
  if (options.out_each && !set.from_folder)
    fail_usage("--out-each applies to a folder of frames, and " + options.frame + " is a file");
  const std::vector<std::string> paths = set.from_folder
                                             ? list_folder(options.frame, options.out, &set.skipped)
                                             : std::vector<std::string>{options.frame};

  std::map<std::string, std::string> names;  // output name -> frame that claimed it
  bool any_raw = false;
  bool any_usable = false;
  for (const std::string& path : paths) {
    uint32_t width = 0, height = 0;
    FrameFile frame;
    try {
      frame = probe_frame(path, options, &width, &height);
      // any_usable is set only after this comparison, so a frame refused for its size does not
      // count as usable.
      if (!any_usable) {
        set.width = width;
        set.height = height;
      } else if (width != set.width || height != set.height) {
        fail_file(path, "frame is " + size_text(width, height) + ", but the first frame is " +
                            size_text(set.width, set.height) +
                            "; all frames of a run share one size");
      }
      any_usable = true;
    } catch (const Failure& failure) {
      // A single frame has no others to go on with, so its failure goes straight to the caller.
      if (!set.from_folder) throw;
      // When probe_frame throws, the assignment to frame never happens and it still holds its
      // defaults, so the path is filled in here for later reports.
      frame.path = path;
      frame.problem = failure.message;
    }
    // The problem must be tested as well: a frame whose probe threw keeps the default format, raw
    // NV12, and a broken photo would otherwise count as raw.
    if (frame.problem.empty() && frame.format == FrameFormat::kRawNv12) any_raw = true;
    // Uses the stem of path rather than output_name, which is empty if the probe threw. emplace
    // keeps the earlier entry, so for "a.nv12" and "a.png" the result points to the frame that
    // claimed "a" first.
    const auto claimed = names.emplace(fs::path(path).stem().string(), path);
    // Stands outside the try block, so a name clash ends the run even for a folder, instead of
    // being noted as one frame's problem.
    if (options.out_each && !claimed.second)
      fail_file(path, "shares the output name '" + claimed.first->first + "' with " +
                          claimed.first->second +
                          " (--out-each gives each frame a folder of that name)");
    set.files.push_back(std::move(frame));
  }
  // Waits for the whole list, since one usable raw frame justifies these options. If nothing was
  // usable, the failure below tells more.
  if ((options.width != 0 || options.stride_given) && !any_raw && any_usable)
    fail_usage(std::string(options.stride_given ? "--stride" : "--width and --height") +
               " describe raw NV12 frames, and " + options.frame +
               (set.from_folder
                    ? " holds none"
                    : " is a " + std::string(format_name(set.files[0].format)) + " photo"));
  // Only a folder gets this far, as a single frame's failure was rethrown above. files is not
  // empty, because list_folder refuses a folder without frames.
  if (!any_usable)
    fail_file(options.frame, "none of the " + std::to_string(set.files.size()) +
                                 " frames can be read; the first: " + set.files[0].problem);
  return set;
}

// A raw frame is read straight into nv12, padding included, and leaves rgb untouched. A photo is
// decoded into rgb and converted from there with the stride find_frames recorded.
void load_frame(const FrameFile& frame, const FrameSet& set, std::vector<uint8_t>* nv12,
                std::vector<uint8_t>* rgb) {
  if (!frame.problem.empty()) fail(frame.problem);
  if (frame.format == FrameFormat::kRawNv12) {
    read_file_into(frame.path, frame.nv12_size, nv12);
    return;
  }
  std::string error;
  uint32_t width = 0, height = 0;
  // Stays false if no decoder was compiled in for the format; probe_photo has already refused such
  // frames.
  bool ok = false;
#if NAIL_HAVE_PNG
  if (frame.format == FrameFormat::kPng) {
    PngSize size;
    ok = read_png_rgb(frame.path, NAIL_GRID_MAX_SIDE, &size, rgb, &error);
    width = size.width;
    height = size.height;
  }
#endif
#if NAIL_HAVE_JPEG
  if (frame.format == FrameFormat::kJpeg) {
    JpegSize size;
    ok = read_jpeg_rgb(frame.path, NAIL_GRID_MAX_SIDE, &size, rgb, &error);
    width = size.width;
    height = size.height;
  }
#endif
  if (!ok) fail_file(frame.path, error);
  // The file may have been replaced since find_frames probed it. row_stride and nv12_size were
  // computed for the old size and would not fit the new picture.
  if (width != set.width || height != set.height)
    fail_file(frame.path, "photo changed size while the run was starting");
  rgb_to_nv12(rgb->data(), width, height, frame.row_stride, 0, nv12);
}

}  // namespace nailscope
