/*
 * Opens a model image with the RKNN runtime just long enough to read its tensor attributes, then
 * tests them against the wanted sizes and notes every outcome. check_model does the runtime calls
 * and fills a ModelReport; first_failure and print_report only read it. When a call fails, refused
 * holds the reason, have_attributes stays false and no rows are made. The remaining functions work
 * on the file's bytes without that runtime: they describe a wrapped network, or tell what a file
 * is when it is no model image.
 */
#include "model_check.h"

#if NAIL_ONNX_HINT
#include "model_image.h"
#include "onnx_file.h"
#endif

#include <dlfcn.h>

#include <cmath>
#include <cstring>

#include "segrun.h"

namespace nailscope {
namespace {

constexpr uint32_t kMaxInputStride = NAIL_MODEL_MAX_INPUT_STRIDE;
constexpr uint32_t kMaxInputBytes = NAIL_MODEL_MAX_INPUT_BYTES;

std::string number(uint64_t value) { return std::to_string(value); }

// Why the runtime refused its last rknn_init on this thread, where it can
// say: our stand-in runtime keeps the cause (rknn_standin_init_refusal),
// looked up at run time since the platform's runtime has no such call.
std::string runtime_refusal_cause() {
  using Cause = uint32_t (*)(char*, uint32_t);
  const auto cause = reinterpret_cast<Cause>(dlsym(RTLD_DEFAULT, "rknn_standin_init_refusal"));
  if (cause == nullptr) return "";
  // The first call passes no buffer and only asks for the length; the second fills the text. The
  // extra byte is for the terminator, and adding it as size_t keeps the sum from wrapping at 32
  // bits.
  std::vector<char> text(cause(nullptr, 0) + size_t{1});
  cause(text.data(), static_cast<uint32_t>(text.size()));
  return text.data();
}

std::string float_text(float value) {
  char text[32];
  // Nine significant digits are enough to tell any two float values apart; 0.1f prints as
  // 0.100000001.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

// Names of the enumeration values the contract uses; others as numbers.
std::string fmt_text(uint32_t fmt) {
  return number(fmt) + (fmt == RKNN_TENSOR_NHWC ? " (NHWC)" : "");
}
std::string type_text(uint32_t type) {
  return number(type) + (type == RKNN_TENSOR_INT8    ? " (INT8)"
                         : type == RKNN_TENSOR_UINT8 ? " (UINT8)"
                                                     : "");
}
std::string qnt_text(uint32_t qnt) {
  return number(qnt) + (qnt == RKNN_TENSOR_QNT_AFFINE_ASYMMETRIC ? " (AFFINE_ASYMMETRIC)" : "");
}

// Appends rows to a vector the caller owns and must keep alive. Passed checks are recorded like
// failed ones, and a failure does not stop the checks after it.
class Rows {
 public:
  explicit Rows(std::vector<ContractRow>* rows) : rows_(rows) {}
  void add(const std::string& field, bool ok, const std::string& found, const std::string& rule) {
    rows_->push_back(ContractRow{field, ok, found, rule});
  }
  void equal(const std::string& field, uint64_t found, uint64_t wanted, const std::string& why) {
    add(field, found == wanted, number(found), "must be " + number(wanted) + why);
  }

 private:
  std::vector<ContractRow>* rows_;
};

// The rows, in the order nail_session_open checks them.
void check_rows(const ModelReport& r, std::vector<ContractRow>* out) {
  // r.sizes must be final by now, since the rows compare the attributes with it. Keep the order of
  // the rows when editing: first_failure reports the earliest one that failed.
  const rknn_tensor_attr& in = r.input;
  const rknn_tensor_attr& o = r.output;
  const ModelSizes& s = r.sizes;
  Rows rows(out);
  rows.equal("input n_dims", in.n_dims, 4, "");
  rows.equal("input dims[0]", in.dims[0], 1, " (one image)");
  rows.equal("input dims[1]", in.dims[1], s.input_height, " (the input height)");
  rows.equal("input dims[2]", in.dims[2], s.input_width, " (the input width)");
  rows.equal("input dims[3]", in.dims[3], 3, " (R, G, B)");
  rows.add("input fmt", in.fmt == RKNN_TENSOR_NHWC, fmt_text(in.fmt), "must be 1 (NHWC)");
  // Widened to 64 bits before multiplying, because the sizes may come from the model itself and a
  // 32-bit product could wrap to a matching number. A 320x240 input needs 230400 elements.
  rows.equal("input n_elems", in.n_elems, uint64_t{s.input_height} * s.input_width * 3,
             " (height x width x 3)");
  rows.equal("output n_dims", o.n_dims, 4, "");
  rows.equal("output dims[0]", o.dims[0], 1, "");
  rows.equal("output dims[1]", o.dims[1], s.output_height, " (the output height)");
  rows.equal("output dims[2]", o.dims[2], s.output_width, " (the output width)");
  rows.equal("output dims[3]", o.dims[3], 1, " (one channel)");
  rows.add("output fmt", o.fmt == RKNN_TENSOR_NHWC, fmt_text(o.fmt), "must be 1 (NHWC)");
  rows.equal("output n_elems", o.n_elems, uint64_t{s.output_height} * s.output_width,
             " (height x width)");
  rows.add("input type", in.type == RKNN_TENSOR_INT8 || in.type == RKNN_TENSOR_UINT8,
           type_text(in.type), "must be 2 (INT8) or 3 (UINT8)");
  rows.add("output type", o.type == RKNN_TENSOR_INT8, type_text(o.type), "must be 2 (INT8)");
  rows.add("output qnt_type", o.qnt_type == RKNN_TENSOR_QNT_AFFINE_ASYMMETRIC, qnt_text(o.qnt_type),
           "must be 2 (AFFINE_ASYMMETRIC)");
  // Two rows, since neither test covers the other: infinity is above 0 but not finite, and a
  // negative scale is finite but not above 0. NaN fails both.
  rows.add("output scale finite", std::isfinite(o.scale), float_text(o.scale), "must be finite");
  rows.add("output scale above 0", o.scale > 0.0f, float_text(o.scale), "must be greater than 0");
  // The output is INT8, so its zero point has to be a value an int8 can hold.
  rows.add("output zp", o.zp >= -128 && o.zp <= 127, std::to_string(o.zp), "must lie in -128..127");
  // Kept in a variable because the size check at the end depends on it too. A stride of 0 is
  // accepted and means rows without padding.
  const bool stride_ok =
      in.w_stride == 0 || (in.w_stride >= s.input_width && in.w_stride <= kMaxInputStride);
  rows.add("input w_stride", stride_ok, number(in.w_stride),
           "must be 0, or " + number(s.input_width) + " (the input width) to " +
               number(kMaxInputStride));
  rows.equal("input h_stride", in.h_stride, 0, " (no padding in height)");
  rows.add("output w_stride", o.w_stride == 0 || o.w_stride == s.output_width, number(o.w_stride),
           "must be 0 or " + number(s.output_width) + " (the output width)");
  rows.equal("output h_stride", o.h_stride, 0, "");
  rows.equal("output size_with_stride", o.size_with_stride,
             uint64_t{s.output_width} * s.output_height, " (width x height, no padding)");
  // Replaces 0 by the width it stands for, so that the least size below is not computed as 0.
  const uint64_t stride = in.w_stride == 0 ? s.input_width : in.w_stride;
  // With a 320x240 input and a w_stride of 336 this is 240 * 336 * 3 = 241920 bytes; with w_stride
  // 0 it is 230400.
  const uint64_t least = uint64_t{s.input_height} * stride * 3;
  // A bad stride fails this row as well, since the least size derived from it would mean nothing.
  // Unlike the output, the input buffer may be larger than needed, up to the limit.
  rows.add("input size_with_stride",
           stride_ok && in.size_with_stride >= least && in.size_with_stride <= kMaxInputBytes,
           number(in.size_with_stride),
           "must be at least " + number(least) + " (height x stride x 3) and at most " +
               number(kMaxInputBytes));
}

}  // namespace

// Describes the network inside a model image, for display. The result is empty if the bytes do not
// parse as an image, if the image does not run a network, or if the build has no ONNX support.
std::string network_lines(const std::vector<uint8_t>& bytes) {
#if NAIL_ONNX_HINT
  rknn_standin::ModelDescription desc;
  if (!rknn_standin::read_model_image(bytes.data(), bytes.size(), &desc) ||
      desc.run.mode != rknn_standin::RunMode::kNetwork)
    return "";
  const rknn_standin::NetworkDescription& n = desc.network;
  const auto nchw = [](rknn_standin::ImageLayout l) {
    return l == rknn_standin::ImageLayout::kNchw ? "NCHW" : "NHWC";
  };
  // Used for both snprintf calls, so its contents are appended to text before the second one
  // overwrites them. Longer output would be cut at 511 characters.
  char line[512];
  std::string text;
  std::snprintf(line, sizeof line,
                "network: ONNX, %zu bytes, run by the stand-in on the CPU (OpenCV's DNN)\n"
                "network input: %s, channel 0 from %s; channel k = (byte - mean[k]) x scale[k], "
                "mean %.9g,%.9g,%.9g, scale %.9g,%.9g,%.9g%s\n",
                desc.payload.size(), nchw(n.input_layout),
                n.order == rknn_standin::ChannelOrder::kRgb ? "R (rgb)" : "B (bgr)",
                static_cast<double>(n.mean[0]), static_cast<double>(n.mean[1]),
                static_cast<double>(n.mean[2]), static_cast<double>(n.scale[0]),
                static_cast<double>(n.scale[1]), static_cast<double>(n.scale[2]),
                n.input_pinned != 0 ? "; its dynamic sizes pinned to the input tensor's" : "");
  text += line;
  // This table and the next are indexed by the numeric value of their enumeration, so the entries
  // must keep the order of its values, and a new value needs a new entry.
  const char* activations[] = {"as it is (already the probability)", "through a sigmoid",
                               "through a softmax across the channels"};
  const char* storages[] = {"float", "float16", "int8 (one scale per output channel)"};
  std::snprintf(line, sizeof line,
                "network output: channel %u of %u (%s), %s\nnetwork weights: stored as %s\n",
                n.output_channel, n.output_channels, nchw(n.output_layout),
                activations[static_cast<uint32_t>(n.activation)],
                storages[static_cast<uint32_t>(n.weights)]);
  text += line;
  std::string repairs;
  if (n.identity_folded != 0)
    repairs += std::to_string(n.identity_folded) + " Identity nodes on initializers folded";
  if (n.clip_bounds_made_attributes != 0)
    repairs += std::string(repairs.empty() ? "" : ", ") +
               std::to_string(n.clip_bounds_made_attributes) +
               " Clip nodes' min/max inputs made attributes";
  return text + "network repairs: " + (repairs.empty() ? "none" : repairs) + "\n";
#else
  (void)bytes;
  return "";
#endif
}

// Returns text that starts with "; " so it can be appended to an error message, or an empty string
// if the file is not recognized. The short signature test comes before the ONNX parse.
std::string not_a_model_hint(const std::vector<uint8_t>& bytes, const std::string& path) {
  const std::string kind = picture_kind(bytes);
  if (!kind.empty()) return "; this file is a " + kind + ", not a model image";
#if NAIL_ONNX_HINT
  rknn_standin::OnnxGraph graph;
  rknn_standin::NetworkShape shape;
  std::string error;
  // A parse failure just means the file is not ONNX either, so the parser's error is dropped. The
  // next step's error is shown, because by then the file is known to be ONNX.
  if (!rknn_standin::read_onnx_graph(bytes.data(), bytes.size(), &graph, &error)) return "";
  if (!rknn_standin::network_shape(graph, &shape, &error))
    return "; this file is an ONNX network, not a model image, and not of a form the stand-in "
           "runs: " +
           error;
  const size_t dot = path.rfind('.');
  // A dot counts only if no slash follows it. "nets/a.onnx" gives "nets/a.img", while "nets.v2/a"
  // has its dot in the folder name and gives "nets.v2/a.img".
  const bool has_extension = dot != std::string::npos && path.find('/', dot) == std::string::npos;
  const std::string image = (has_extension ? path.substr(0, dot) : path) + ".img";
  // Long enough for four 10-digit numbers, which with the option names take 71 bytes including the
  // terminator.
  char sizes[96];
  std::snprintf(sizes, sizeof sizes, "--input-size %ux%u --output-size %ux%u", shape.input_width,
                shape.input_height, shape.output_width, shape.output_height);
  // The input treatment is the wrapper's one choice it cannot read from the file.
  return "; this file is an ONNX network, not a model image: wrap it with nailscope-model --onnx " +
         path + " --input-range 0..255|0..1|imagenet (the input it was trained on)" +
         (shape.output_channels > 1 ? " --output-channel N (the nail class)" : "") + " --out " +
         image + " and run with --model " + image + " " + sizes;
#else
  (void)path;
  return "";
#endif
}

// Recognizes a picture by its leading bytes, checking the length before each comparison so that
// short or empty input is accepted. Frame messages use it too, and misnamed_picture depends on the
// first letter of the result.
std::string picture_kind(const std::vector<uint8_t>& bytes) {
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
    return "PNG picture";
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
    return "JPEG picture";
  return "";
}

// Each runtime call is logged in r.calls with its result, and the first one that goes wrong sets
// refused and skips the rest. When the attributes could be read, the contract rows are filled in
// as well, whether they pass or not.
ModelReport check_model(const std::vector<uint8_t>& model, const ModelSizes& sizes,
                        bool input_from_model, bool output_from_model) {
  ModelReport r;
  r.sizes = sizes;
  // The runtime may keep using the image until the context is destroyed.
  std::vector<uint8_t> copy(model);
  // Starts at 0, meaning no context, so that the test before rknn_destroy also works when
  // rknn_init sets nothing.
  rknn_context context = 0;
  const int init = rknn_init(&context, copy.data(), static_cast<uint32_t>(copy.size()), 0, nullptr);
  r.calls.push_back("rknn_init returned " + std::to_string(init) + ", context " + number(context));
  // Success without a context is treated as a refusal too, but the runtime is asked for its cause
  // only after an error code. That question concerns the last rknn_init on this thread, so no
  // other rknn_init may come in between.
  if (init != 0 || context == 0) {
    const std::string cause = init != 0 ? runtime_refusal_cause() : "";
    r.refused = init != 0 ? "rknn_init returned " + std::to_string(init) +
                                ": the NPU runtime refused the model image" +
                                (cause.empty() ? "" : ": " + cause)
                          : "rknn_init returned 0 but no context";
  } else {
    const int num = rknn_query(context, RKNN_QUERY_IN_OUT_NUM, &r.counts, sizeof r.counts);
    r.calls.push_back("RKNN_QUERY_IN_OUT_NUM returned " + std::to_string(num) + ": n_input " +
                      number(r.counts.n_input) + ", n_output " + number(r.counts.n_output));
    if (num != 0) {
      r.refused = "RKNN_QUERY_IN_OUT_NUM returned " + std::to_string(num);
    } else if (r.counts.n_input != 1 || r.counts.n_output != 1) {
      r.refused = "the model has " + number(r.counts.n_input) + " input and " +
                  number(r.counts.n_output) +
                  " output tensors; nail_session_open needs exactly 1 and 1";
    } else {
      const int qi = rknn_query(context, RKNN_QUERY_NATIVE_INPUT_ATTR, &r.input, sizeof r.input);
      r.calls.push_back("RKNN_QUERY_NATIVE_INPUT_ATTR returned " + std::to_string(qi));
      // If the input query failed, the output query is not made; -1 only fills the variable, and
      // the log below leaves that call out.
      const int qo = qi != 0 ? -1
                             : rknn_query(context, RKNN_QUERY_NATIVE_NHWC_OUTPUT_ATTR, &r.output,
                                          sizeof r.output);
      if (qi == 0)
        r.calls.push_back("RKNN_QUERY_NATIVE_NHWC_OUTPUT_ATTR returned " + std::to_string(qo));
      if (qi != 0)
        r.refused = "RKNN_QUERY_NATIVE_INPUT_ATTR returned " + std::to_string(qi);
      else if (qo != 0)
        r.refused = "RKNN_QUERY_NATIVE_NHWC_OUTPUT_ATTR returned " + std::to_string(qo);
      else
        r.have_attributes = true;
    }
  }
  // All branches above meet here, so a context is released whether or not the queries worked. The
  // attributes are already stored in r and stay readable afterwards.
  if (context != 0) rknn_destroy(context);
  if (!r.have_attributes) return r;
  // The tensor is height before width, hence dims[2] for the width. With sizes taken from the
  // model, the rows for these two dimensions compare a value with itself and pass; the other rows
  // still test it. This has to happen before check_rows.
  if (input_from_model) {
    r.sizes.input_width = r.input.dims[2];
    r.sizes.input_height = r.input.dims[1];
  }
  if (output_from_model) {
    r.sizes.output_width = r.output.dims[2];
    r.sizes.output_height = r.output.dims[1];
  }
  check_rows(r, &r.rows);
  return r;
}

// A runtime refusal comes before any row. A model with a batch of 2 gives "input dims[0] is 2,
// must be 1 (one image)"; an empty result means no failure was recorded.
std::string first_failure(const ModelReport& report) {
  if (!report.refused.empty()) return report.refused;
  for (const ContractRow& row : report.rows)
    if (!row.ok) return row.field + " is " + row.found + ", " + row.rule;
  return "";
}

std::string attribute_text(const rknn_tensor_attr& a) {
  std::string dims;
  // n_dims is whatever the runtime reported, while dims has 16 entries, so the loop stops there.
  // The text still shows n_dims as reported.
  for (uint32_t i = 0; i < a.n_dims && i < 16; ++i)
    dims += (i == 0 ? "" : ", ") + number(a.dims[i]);
  // One byte longer than the field and zeroed, so the copy is terminated even if the name fills
  // the whole array.
  char name[sizeof a.name + 1] = {};
  std::memcpy(name, a.name, sizeof a.name);
  return "index " + number(a.index) + ", name \"" + name + "\", n_dims " + number(a.n_dims) +
         ", dims [" + dims + "], n_elems " + number(a.n_elems) + ", size " + number(a.size) +
         ",\n    fmt " + fmt_text(a.fmt) + ", type " + type_text(a.type) + ", qnt_type " +
         qnt_text(a.qnt_type) + ", fl " + std::to_string(a.fl) + ", zp " + std::to_string(a.zp) +
         ", scale " + float_text(a.scale) + ",\n    w_stride " + number(a.w_stride) +
         ", size_with_stride " + number(a.size_with_stride) + ", pass_through " +
         number(a.pass_through) + ", h_stride " + number(a.h_stride);
}

// The call log is printed even if the model was refused, but refused itself is not; a caller gets
// that text from first_failure.
void print_report(const ModelReport& r, std::FILE* out) {
  for (const std::string& call : r.calls) std::fprintf(out, "%s\n", call.c_str());
  if (!r.have_attributes) return;
  std::fprintf(out, "native input tensor:\n    %s\n", attribute_text(r.input).c_str());
  std::fprintf(out, "native NHWC output tensor:\n    %s\n", attribute_text(r.output).c_str());
  std::fprintf(
      out, "contract for input %ux%u, output %ux%u, in the order nail_session_open checks it:\n",
      r.sizes.input_width, r.sizes.input_height, r.sizes.output_width, r.sizes.output_height);
  // Passed rows are listed too. The column widths are minimums, so a long value pushes its line
  // out of alignment but is not cut.
  for (const ContractRow& row : r.rows)
    std::fprintf(out, "  %-4s %-25s %-24s %s\n", row.ok ? "ok" : "FAIL", row.field.c_str(),
                 row.found.c_str(), row.rule.c_str());
}

}  // namespace nailscope
