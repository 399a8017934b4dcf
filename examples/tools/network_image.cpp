/*
 * Turns an ONNX network and the command's options into one model image. write_network_image drives
 * the work: it reads and repairs the file, settles its sizes, picks the output channel and
 * activation, tries to load the network, stores its weights as asked and builds the image around
 * it. The order matters, since the steps edit one byte vector and fill one NetworkDescription that
 * later steps use. Helpers report a problem as text or end the program through refuse, and the
 * output is written only after the checks have passed. Reports on standard output come last and
 * are left out when the image itself goes there.
 */
#include "network_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json_text.h"
#include "model_image.h"
#include "network_load_check.h"
#include "numbers.h"
#include "onnx_edit.h"
#include "onnx_file.h"
#include "segrun.h"

namespace tools {
namespace {

using rknn_standin::Activation;
using rknn_standin::ImageLayout;

// What nail_session_open takes, less the image's own fields.
constexpr uint64_t kMaxNetworkBytes = uint64_t{NAIL_MODEL_MAX_BYTES} -
                                      rknn_standin::kImageFixedBytes -
                                      rknn_standin::kNetworkRecordBytes;
// The largest file any storage could fit (int8 takes a quarter of float):
// what is read at most, plus one byte.
constexpr uint64_t kMaxFileBytes = 4 * kMaxNetworkBytes;

// A refused option or network: the message on stderr, exit 2.
[[noreturn]] void refuse(const char* program, const std::string& problem) {
  // Problems often quote paths and names taken from the network, so the text goes through shown,
  // which keeps control characters from reaching the terminal.
  std::fprintf(stderr, "%s: %s\n", program, shown(problem).c_str());
  std::exit(2);
}

// A finite decimal number, the whole text.
bool parse_float(const std::string& text, float* value) {
  // strtod skips leading blanks, which would let " 1" through. It also reads nothing from an empty
  // text, leaving end at the end of the text, so the test below would accept it as 0.
  if (text.empty() || text.find_first_of(" \t\n") != std::string::npos) return false;
  char* end = nullptr;
  // strtod reports a value out of range through errno and does not clear it on success, so an old
  // error has to be removed first.
  errno = 0;
  const double parsed = std::strtod(text.c_str(), &end);
  // "1.5x" stops at the x and fails the first test; "1e999" is read whole but sets errno.
  if (end != text.c_str() + text.size() || errno != 0) return false;
  *value = static_cast<float>(parsed);
  // strtod also accepts "nan" and "inf", which are refused here, as is a number such as 1e39 that
  // fits a double but not a float. *value has been written by now, so it means something only when
  // the result is true.
  return std::isfinite(*value);
}

// "a,b,c", or one value for all three channels.
bool parse_triple(const std::string& text, float out[3]) {
  std::vector<std::string_view> parts = nailscope::split_commas(text);
  if (parts.size() == 1) parts.assign(3, parts[0]);
  if (parts.size() != 3) return false;
  // Each part is copied to a string because strtod needs a terminating zero, which a view into the
  // middle of the list does not have. A bad part leaves the earlier channels already written.
  for (uint32_t k = 0; k < 3; ++k)
    if (!parse_float(std::string(parts[k]), &out[k])) return false;
  return true;
}

// The network file: a regular file of at most kMaxFileBytes, read with at
// most one byte more, so a device or a growing file cannot run on.
bool read_network(const std::string& path, std::vector<uint8_t>* bytes, struct stat* info,
                  std::string* error) {
  // Without O_NONBLOCK, opening a pipe that has no writer would wait here and never reach the test
  // that refuses pipes. O_CLOEXEC keeps the descriptor out of any program started later.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  // Asking the open descriptor rather than the path makes sure that the file examined is the file
  // read. The caller keeps info to compare the output file with it.
  bool ok = ::fstat(fd, info) == 0;
  if (!ok) {
    *error = std::string("cannot read: ") + std::strerror(errno);
  } else if (!S_ISREG(info->st_mode)) {
    *error = S_ISDIR(info->st_mode)    ? "is a folder, not an ONNX file"
             : S_ISFIFO(info->st_mode) ? "is a pipe, not an ONNX file: give the file itself"
                                       : "is a device or socket, not an ONNX file";
    ok = false;
  } else {
    // The extra byte tells a file of exactly the limit from a larger one: only the larger one can
    // fill the buffer.
    bytes->resize(kMaxFileBytes + 1);
    size_t got = 0;
    // One read may return less than was asked for, so reading goes on until the end of the file,
    // an error or a full buffer.
    while (got < bytes->size()) {
      const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
      // A signal interrupted the call before any data came; nothing is lost by asking again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *error = std::string("cannot read: ") + std::strerror(errno);
        ok = false;
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    bytes->resize(got);
    // The size from fstat is quoted only if it is over the limit itself. A file that grew after
    // fstat may show a smaller one, and then the message says "more than".
    if (ok && got > kMaxFileBytes) {
      *error = "the network is " +
               (static_cast<uint64_t>(info->st_size) > kMaxFileBytes
                    ? std::to_string(info->st_size) + " bytes"
                    : "more than " + std::to_string(kMaxFileBytes) + " bytes") +
               "; even with --weights int8 (about a quarter of float) a model image holds at "
               "most " +
               std::to_string(kMaxNetworkBytes) + " bytes of network, so at most about " +
               std::to_string(kMaxFileBytes) + " bytes of float network can fit";
      ok = false;
    }
  }
  ::close(fd);
  // Failures after the open set ok instead of returning, so that the descriptor is closed on those
  // paths too.
  return ok;
}

// True when `out` names the file already open as `in`.
bool same_file(const std::string& out, const struct stat& in) {
  struct stat info;
  // Device and inode are compared, not names, so a link or another spelling of the path is
  // recognised. If stat fails, as for an output that does not exist yet, the answer is false. "-"
  // is standard output, not a file of that name.
  return out != "-" && ::stat(out.c_str(), &info) == 0 && info.st_dev == in.st_dev &&
         info.st_ino == in.st_ino;
}

const char* layout_name(ImageLayout layout) {
  return layout == ImageLayout::kNchw ? "NCHW" : "NHWC";
}

// The input treatment: --input-range or --mean/--scale, never a guess.
void choose_treatment(const Args& args, const char* program, rknn_standin::NetworkDescription* n) {
  const bool explicit_values = args.has("--mean") || args.has("--scale");
  if (args.has("--input-range") && explicit_values)
    refuse(program, "give either --input-range or --mean/--scale: --input-range " +
                        args.get("--input-range") + " already sets the mean and scale");
  if (args.has("--input-range")) {
    const std::string& range = args.get("--input-range");
    // Mean and scale stay as the new description has them. Since a channel is (byte - mean) *
    // scale, bytes pass unchanged with 0 and 1.
    if (range == "0..255") return;
    if (range != "0..1" && range != "imagenet")
      refuse(program, "--input-range " + range + ": expected 0..255, 0..1 or imagenet");
    // imagenet: (byte / 255 - mean) / std as (byte - 255 mean) * (1 / (255 std)).
    const double mean[3] = {0.485, 0.456, 0.406}, std_dev[3] = {0.229, 0.224, 0.225};
    // For imagenet's channel 0 the mean is 255 * 0.485 = 123.675 and the scale 1 / (255 * 0.229),
    // about 0.01712. Byte 255 then gives about 2.249, the same as (1 - 0.485) / 0.229. For 0..1
    // the mean is 0 and the scale 1 / 255.
    for (uint32_t k = 0; k < 3; ++k) {
      const bool imagenet = range == "imagenet";
      n->mean[k] = imagenet ? static_cast<float>(255.0 * mean[k]) : 0.0f;
      n->scale[k] = static_cast<float>(1.0 / (255.0 * (imagenet ? std_dev[k] : 1.0)));
    }
    return;
  }
  if (!explicit_values)
    refuse(program,
           "say what input the network was trained on: --input-range 0..255 (the bytes as they "
           "are), --input-range 0..1 (bytes / 255), --input-range imagenet (bytes / 255, then "
           "ImageNet's mean 0.485,0.456,0.406 and std 0.229,0.224,0.225), or --mean M[,M,M] "
           "--scale S[,S,S] (channel k = (byte - M[k]) * S[k])");
  // Either option may stand alone; the other value then keeps its default.
  if (args.has("--mean") && !parse_triple(args.get("--mean"), n->mean))
    refuse(program, "--mean " + args.get("--mean") + ": expected M or M,M,M, finite numbers");
  if (args.has("--scale") && !parse_triple(args.get("--scale"), n->scale))
    refuse(program, "--scale " + args.get("--scale") + ": expected S or S,S,S, finite numbers");
}

// What turns the network's output into the nail probability: the option,
// or else the operator that makes the output, looked through shape-only ones.
void choose_output(const Args& args, const char* program, const rknn_standin::OnnxGraph& graph,
                   const rknn_standin::NetworkShape& shape, rknn_standin::NetworkDescription* n) {
  const rknn_standin::OnnxValue& out = graph.outputs[0];
  const uint32_t channels = shape.output_channels;
  const std::string who = "output '" + out.name + "' (" + rknn_standin::shape_text(out) + ")";
  n->output_layout = shape.output_layout;
  n->output_channels = channels;
  // With one channel the option may be left out, and if given must be 0. With several there is no
  // default, because nothing in the shape tells which channel is the nail class.
  if (args.has("--output-channel")) {
    if (!nailscope::parse_u32(args.get("--output-channel"), channels - 1, &n->output_channel))
      refuse(program, "--output-channel " + args.get("--output-channel") + ": " + who + " has " +
                          std::to_string(channels) + (channels == 1 ? " channel" : " channels") +
                          ", so expected 0 to " + std::to_string(channels - 1));
  } else if (channels > 1) {
    refuse(program, who + " has " + std::to_string(channels) + " channels in " +
                        layout_name(shape.output_layout) + "; give --output-channel N (0 to " +
                        std::to_string(channels - 1) + "), the channel of the nail class");
  }
  // This can be null, so each use below tests it first.
  const rknn_standin::OnnxNode* producer = rknn_standin::output_producer(graph);
  const std::string made_by =
      producer == nullptr ? "no node" : producer->op_type + " node '" + producer->name + "'";
  const bool squashed =
      producer != nullptr && (producer->op_type == "Sigmoid" || producer->op_type == "Softmax");
  if (args.has("--output-activation")) {
    const std::string& name = args.get("--output-activation");
    if (name == "sigmoid")
      n->activation = Activation::kSigmoid;
    else if (name == "softmax")
      n->activation = Activation::kSoftmax;
    else if (name != "none")
      refuse(program, "--output-activation " + name + ": expected sigmoid, softmax or none");
    // The softmax of a single value x is e^x / e^x = 1, so every cell would come out as certain.
    if (n->activation == Activation::kSoftmax && channels == 1)
      refuse(program, "--output-activation softmax: " + who +
                          " has one channel, whose softmax is always 1; use sigmoid for logits");
    // Only a warning: the choice is explicit, so the second activation is kept.
    if (squashed && n->activation != Activation::kNone)
      std::fprintf(stderr, "%s: %s\n", program,
                   shown("warning: " + who + " is made by " + made_by + " already; --output-" +
                         "activation " + name + " applies a second one")
                       .c_str());
    return;
  }
  // The axis is checked only when the Softmax writes the output itself. If a shape-only node lies
  // between them, its axis counts the dimensions of another shape and cannot be compared with the
  // output's.
  if (producer != nullptr && producer->op_type == "Softmax" &&
      producer->outputs == std::vector<std::string>{out.name}) {
    // Default axis: -1 from opset 13 on, 1 before.
    const int64_t given = producer->has_axis ? producer->axis : graph.opset >= 13 ? -1 : 1;
    // The output has four dimensions, so a negative axis counts back from 4: -1 becomes 3. That is
    // the channel axis in NHWC but the width in NCHW, where the channels are axis 1.
    const int64_t axis = given < 0 ? given + 4 : given;
    const int64_t channel_axis = shape.output_layout == ImageLayout::kNchw ? 1 : 3;
    if (axis != channel_axis)
      refuse(program, who + " is made by " + made_by + " across axis " + std::to_string(given) +
                          ", not across the channels (axis " + std::to_string(channel_axis) +
                          " in " + layout_name(shape.output_layout) +
                          "), so it is not each cell's class probability; give "
                          "--output-activation none if it is the probability anyway, or softmax "
                          "to take it across the channels");
  }
  // A Sigmoid or Softmax that gets this far leaves the activation at none, since its result is
  // used as the probability directly.
  if (!squashed)
    refuse(program, who + " is made by " + made_by +
                        ", not by a Sigmoid or Softmax, so it may not be a probability; say what "
                        "turns it into the nail probability: --output-activation sigmoid (it "
                        "holds logits), softmax (scores across its channels) or none (it already "
                        "is the probability)");
}

// The network in the storage asked for, or a refusal with the size that
// every storage gives when it does not fit.
void fit_storage(const char* program, const std::string& path, rknn_standin::WeightStorage storage,
                 std::vector<uint8_t>* network) {
  using rknn_standin::WeightStorage;
  // Indexed by the numeric value of WeightStorage, so the order here has to match the enum.
  const char* names[] = {"float", "float16", "int8"};
  std::string error;
  // The conversion works on a copy, so that *network still holds the original weights if the
  // result is too large and the other storages have to be tried.
  std::vector<uint8_t> stored = *network;
  if (!rknn_standin::store_weights(&stored, storage, &error)) refuse(program, path + ": " + error);
  if (stored.size() <= kMaxNetworkBytes) {
    *network = std::move(stored);
    return;
  }
  std::string sizes;
  // Each trial starts again from the unconverted network. A storage that fails is listed with its
  // cause instead of ending the program, so the message still shows which ones fit.
  for (const WeightStorage other :
       {WeightStorage::kFloat, WeightStorage::kFloat16, WeightStorage::kInt8}) {
    std::vector<uint8_t> trial = *network;
    const bool ok = rknn_standin::store_weights(&trial, other, &error);
    sizes += std::string(sizes.empty() ? "" : ", ") + names[static_cast<uint32_t>(other)] + " " +
             (ok ? std::to_string(trial.size()) + " bytes" : "cannot (" + error + ")") +
             (ok && trial.size() <= kMaxNetworkBytes ? " (fits)" : "");
  }
  refuse(program, path + ": the network takes " + std::to_string(stored.size()) +
                      " bytes with --weights " + names[static_cast<uint32_t>(storage)] +
                      "; a model image holds at most " + std::to_string(kMaxNetworkBytes) +
                      ". Each storage gives: " + sizes);
}

std::string activation_text(const rknn_standin::NetworkDescription& n) {
  // Indexed by the numeric value of Activation, in the enum's order.
  const char* names[] = {"as it is", "through a sigmoid", "through a softmax"};
  return "channel " + std::to_string(n.output_channel) + " of " +
         std::to_string(n.output_channels) + " " + layout_name(n.output_layout) + ", " +
         names[static_cast<uint32_t>(n.activation)];
}

}  // namespace

// Makes text fit to print on one terminal line by replacing control characters with visible
// escapes. An escape byte becomes the four characters \x1B, and a newline inside a name becomes
// \x0A.
std::string shown(const std::string& text) {
  std::string out;
  char escape[8];
  for (size_t at = 0; at < text.size(); ++at) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    // At the last byte next is 0, which is outside the C1 range, so a lone 0xC2 is passed on to
    // shown_text.
    const unsigned char next = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
    // C0 controls, DEL, and the C1 controls U+0080..U+009F (0xC2 0x80..0x9F).
    const bool c1 = byte == 0xC2 && next >= 0x80 && next <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || c1) {
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
      if (c1) {
        std::snprintf(escape, sizeof escape, "\\x%02X", next);
        out += escape;
        // Both bytes of the pair have been written, so the second is skipped. U+0085 comes out as
        // \xC2\x85.
        ++at;
      }
    } else {
      out += static_cast<char>(byte);
    }
  }
  return nailscope::shown_text(out);  // and bytes that are not UTF-8 as \xNN
}

int write_network_image(const Args& args, const char* program, const CommandLine& usage) {
  // For mistakes in the options themselves, reported along with the usage; refuse gives the
  // message alone.
  const auto bad = [&](const std::string& problem) { usage_error(program, usage, problem); };
  for (const char* rule : {"--output-size", "--colour", "--constant", "--pattern"})
    if (args.has(rule))
      bad(std::string(rule) +
          " does not apply to --onnx: the network gives the sizes and the output");
  if (!args.has("--out")) bad("--out is required");

  // With these defaults probability 0 is stored as -128 and 1 as 255 - 128 = 127, so the whole
  // int8 range is used.
  float scale = 1.0f / 255.0f;
  int32_t zp = -128;
  if (args.has("--output-scale") &&
      (!parse_float(args.get("--output-scale"), &scale) || !(scale > 0.0f)))
    bad("--output-scale " + args.get("--output-scale") + ": expected a number above 0");
  if (args.has("--output-zp") && !nailscope::parse_i32(args.get("--output-zp"), -128, 127, &zp))
    bad("--output-zp " + args.get("--output-zp") + ": expected a value from -128 to 127");
  rknn_standin::NetworkDescription n;
  if (args.has("--channels")) {
    const std::string& order = args.get("--channels");
    if (order != "rgb" && order != "bgr") bad("--channels " + order + ": expected rgb or bgr");
    n.order = order == "bgr" ? rknn_standin::ChannelOrder::kBgr : rknn_standin::ChannelOrder::kRgb;
  }
  // Stays unset without --input-size. fix_dynamic_sizes gets its address and may change it before
  // network_shape reads it.
  rknn_standin::ShapeRequest request;
  if (args.has("--input-size"))
    model_size_option(args, "--input-size", &request.input_width, &request.input_height, program,
                      usage);
  choose_treatment(args, program, &n);

  const std::string& path = args.get("--onnx");
  std::vector<uint8_t> network;
  std::string error;
  struct stat info;
  rknn_standin::OnnxGraph graph;
  rknn_standin::NetworkShape shape;
  rknn_standin::Repairs repairs;
  // Remains empty unless a size is fixed in the network, which the report at the end tests. In the
  // chain below, || stops at the first step that fails, so error holds the cause from that step.
  std::string pinned;
  // Repaired and its sizes fixed before the output is sized by a run, which
  // needs a network that OpenCV imports.
  if (!read_network(path, &network, &info, &error) ||
      !rknn_standin::read_onnx_graph(network.data(), network.size(), &graph, &error) ||
      !rknn_standin::repair_network(&network, &repairs, &error) ||
      !fix_dynamic_sizes(&network, graph, &request, &pinned, &error) ||
      !rknn_standin::network_shape(graph, request, &shape, &error))
    refuse(program, path + ": " + error);
  // The network has been read by now, but writing the image there would destroy the user's source
  // file. info comes from read_network, so this cannot be checked sooner.
  if (same_file(args.get("--out"), info))
    refuse(program, "--out " + args.get("--out") + " is the network " + path +
                        " itself; give the image a file of its own (" + path + ".img, say)");
  // The stride is checked against the input width, which for a network is known only once its
  // shape is.
  const uint32_t stride = input_stride_option(args, shape.input_width, program, usage);
  choose_output(args, program, graph, shape, &n);
  if (args.has("--weights")) {
    const std::string& storage = args.get("--weights");
    if (storage == "float16")
      n.weights = rknn_standin::WeightStorage::kFloat16;
    else if (storage == "int8")
      n.weights = rknn_standin::WeightStorage::kInt8;
    else if (storage != "float")
      refuse(program, "--weights " + storage + ": expected float, float16 or int8");
  }
  n.identity_folded = repairs.identity_folded;
  n.clip_bounds_made_attributes = repairs.clip_bounds;
  // Loaded as rknn_init will load it, repaired and before its weights are
  // stored: one that would not load is refused now, with OpenCV's cause.
  if (!network_loads(network, path, program)) return kExitRefusedNetwork;
  fit_storage(program, path, n.weights, &network);

  rknn_standin::ModelDescription desc = rknn_standin::valid_model(
      shape.input_width, shape.input_height, stride, shape.output_width, shape.output_height);
  // The options replace the output scale and zero point that valid_model set.
  desc.output.scale = scale;
  desc.output.zp = zp;
  desc.run.mode = rknn_standin::RunMode::kNetwork;
  n.input_layout = shape.input_layout;
  n.input_pinned = shape.input_pinned ? 1 : 0;
  // n is copied here, after its last field is set; a later change to n would not reach the image.
  desc.network = n;
  // network is given up by this move, so the report below takes the size from desc.payload.
  desc.payload = std::move(network);
  const std::vector<uint8_t> image = rknn_standin::build_model_image(desc);
  if (!write_output(args.get("--out"), image.data(), image.size(), &error)) {
    std::fprintf(stderr, "%s: %s\n", program, shown(error).c_str());
    return 1;
  }
  // The image has just gone to standard output, and a report there would be mixed into its bytes.
  if (args.get("--out") == "-") return 0;
  if (repairs.identity_folded != 0)
    std::printf("%s\n",
                shown(path + ": repaired: folded " + std::to_string(repairs.identity_folded) +
                      " Identity nodes on initializers into their users")
                    .c_str());
  if (!pinned.empty())
    std::printf("%s\n",
                shown(path + ": repaired: input '" + graph.inputs[0].name + "' fixed at " + pinned +
                      " in the network (OpenCV 4.6 cannot import a Shape of a dynamic size)")
                    .c_str());
  for (const std::string& clip : repairs.clip_nodes)
    std::printf(
        "%s\n",
        shown(path + ": repaired: Clip '" + clip + "': min/max inputs made attributes").c_str());
  if (n.weights != rknn_standin::WeightStorage::kFloat)
    std::printf("%s\n", shown(path + ": weights stored as " + args.get("--weights") + ": " +
                              std::to_string(desc.payload.size()) + " bytes of network")
                            .c_str());
  // The shapes are printed as the graph declares them, where a size may be dynamic. The sizes to
  // run with come from shape, where they are settled numbers.
  std::printf(
      "%s\n",
      shown(path + ": input '" + graph.inputs[0].name + "' " +
            rknn_standin::shape_text(graph.inputs[0]) + " (" + layout_name(shape.input_layout) +
            "), output '" + graph.outputs[0].name + "' " +
            rknn_standin::shape_text(graph.outputs[0]) + ", probability " + activation_text(n) +
            "; run it with --input-size " +
            nailscope::size_text(shape.input_width, shape.input_height) + " --output-size " +
            nailscope::size_text(shape.output_width, shape.output_height))
          .c_str());
  return 0;
}

}  // namespace tools
