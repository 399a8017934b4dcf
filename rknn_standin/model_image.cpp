// Writer and reader of the stand-in's model images. Both walk one field list
// (visit_fields), so the two cannot disagree on the layout.
#include "model_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rknn_standin {
namespace {

// Turns a ModelDescription into a flat byte image and back, and derives from it the tensor records
// and memory sizes that the runtime hands out. Writer and Reader offer the same operations under
// the same names, so each visit template compiles for both: one appends the referenced fields, the
// other fills them in. An image is the fixed fields, then for kNetwork the network record, then
// the payload. Reading stores raw numbers first and checks them afterwards, so nothing in the
// description may be relied on until description_readable has passed it.
constexpr uint8_t kMagic[4] = {'R', 'K', 'S', 'I'};
constexpr uint32_t kFlagScribble = 1u;

// Appends little-endian fields.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>* out) : out_(out) {}
  // Takes a non-const reference, though it only reads, so that the visit templates can make the
  // same call on a Reader. Shifting makes the bytes independent of the host's order: 0x01020304 is
  // stored as 04 03 02 01.
  void u32(uint32_t& value) {
    for (uint32_t shift = 0; shift < 32; shift += 8)
      out_->push_back(static_cast<uint8_t>(value >> shift));
  }
  void i32(int32_t& value) {
    uint32_t bits = static_cast<uint32_t>(value);
    u32(bits);
  }
  void f32(float& value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    u32(bits);
  }
  template <class Enum>
  void number(Enum& value) {
    uint32_t raw = static_cast<uint32_t>(value);
    u32(raw);
  }
  void bytes(uint8_t* data, size_t count) { out_->insert(out_->end(), data, data + count); }
  // A fixed field of kImageNameBytes, NUL-padded (a longer name is cut and
  // so has no NUL: an unreadable image, as the header says).
  void name(std::string& text) {
    uint8_t field[kImageNameBytes] = {};
    // A name of 31 bytes leaves the last zero of the field in place; one of 32 or more fills it,
    // and Reader::name then fails for want of a NUL.
    std::memcpy(field, text.data(), std::min<size_t>(text.size(), sizeof field));
    bytes(field, sizeof field);
  }
  void flags(bool& scribble) {
    uint32_t word = scribble ? kFlagScribble : 0u;
    u32(word);
  }

 private:
  std::vector<uint8_t>* out_;
};

// Reads little-endian fields; once it runs past the end or meets a field
// no description can hold, it stays failed and yields zeros.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  void u32(uint32_t& value) {
    value = 0;
    if (!take(4)) return;
    // take has already moved at_ past the four bytes, hence the step back by 4.
    for (uint32_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(data_[at_ - 4 + i]) << (8 * i);
  }
  void i32(int32_t& value) {
    uint32_t bits;
    u32(bits);
    value = static_cast<int32_t>(bits);
  }
  void f32(float& value) {
    uint32_t bits;
    u32(bits);
    std::memcpy(&value, &bits, sizeof value);
  }
  template <class Enum>
  void number(Enum& value) {
    uint32_t raw;
    u32(raw);
    value = static_cast<Enum>(raw);
  }
  void bytes(uint8_t* out, size_t count) {
    if (take(count))
      std::memcpy(out, data_ + at_ - count, count);
    else
      std::memset(out, 0, count);
  }
  void name(std::string& text) {
    uint8_t field[kImageNameBytes];
    bytes(field, sizeof field);
    // After a failed read the field is all zeros, so a NUL is found and the name comes out empty;
    // ok_ is false by then anyway.
    if (std::memchr(field, 0, sizeof field) == nullptr) ok_ = false;
    text.assign(reinterpret_cast<const char*>(field), strnlen_of(field));
  }
  void flags(bool& scribble) {
    uint32_t word;
    u32(word);
    // An unknown bit has no place in the description and would be lost on writing the image again,
    // so it fails the read.
    if (word & ~kFlagScribble) ok_ = false;
    scribble = (word & kFlagScribble) != 0;
  }
  bool ok() const { return ok_; }
  size_t at() const { return at_; }

 private:
  static size_t strnlen_of(const uint8_t* field) {
    const void* nul = std::memchr(field, 0, kImageNameBytes);
    return nul == nullptr ? 0 : static_cast<size_t>(static_cast<const uint8_t*>(nul) - field);
  }
  bool take(size_t count) {
    // at_ never passes size_, so the subtraction cannot wrap, whereas at_ + count could. A failure
    // sticks: later calls stop at ok_ and leave at_ where it was.
    if (!ok_ || size_ - at_ < count) return ok_ = false;
    at_ += count;
    return true;
  }
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  bool ok_ = true;
};

// The fields that the image holds beside the description's own.
struct Header {
  uint8_t magic[4];
  uint32_t version, image_size, payload_size;
};

// Takes 152 bytes: 30 numbers of 4 bytes, 16 of them dims, and the 32-byte name. With two tensors,
// the fixed fields add up to kImageFixedBytes: 20 before the tensors, 304 for them and 84 after. A
// field added here or in visit_fields changes that sum, and read_model_image then refuses the
// image until the constant follows.
template <class Io>
void visit_tensor(Io& io, TensorDescription& t) {
  io.u32(t.index);
  io.u32(t.n_dims);
  for (uint32_t& d : t.dims) io.u32(d);
  io.name(t.name);
  io.u32(t.n_elems);
  io.u32(t.size);
  io.u32(t.fmt);
  io.u32(t.type);
  io.u32(t.qnt_type);
  io.i32(t.fl);
  io.i32(t.zp);
  io.f32(t.scale);
  io.u32(t.w_stride);
  io.u32(t.size_with_stride);
  io.u32(t.pass_through);
  io.u32(t.h_stride);
}

// Every fixed field in the order FORMAT.md gives: the one place the layout
// is written, walked by both the writer and the reader.
template <class Io>
void visit_fields(Io& io, Header& h, ModelDescription& d) {
  io.bytes(h.magic, sizeof h.magic);
  io.u32(h.version);
  io.u32(h.image_size);
  io.u32(d.n_input);
  io.u32(d.n_output);
  visit_tensor(io, d.input);
  visit_tensor(io, d.output);
  for (MemoryDescription* m : {&d.first_memory, &d.later_memory}) {
    io.number(m->mode);
    io.i32(m->value);
  }
  io.number(d.failure.point);
  io.u32(d.failure.occurrence);
  io.number(d.failure.kind);
  io.i32(d.failure.code);
  RunDescription& r = d.run;
  io.number(r.mode);
  io.u32(r.constant);
  io.u32(r.pattern_seed);
  io.u32(r.pattern_step);
  io.u32(r.sample_channel);
  io.i32(r.sample_bias);
  for (uint32_t& c : r.colour) io.u32(c);
  io.f32(r.colour_radius);
  io.flags(r.scribble_input);
  io.u32(r.scribble_byte);
  io.u32(h.payload_size);
}

// The network record at the start of kNetwork's payload, likewise.
template <class Io>
void visit_network(Io& io, NetworkDescription& n) {
  // Sixteen numbers of 4 bytes make the 64 of kNetworkRecordBytes, by which read_model_image steps
  // over the record.
  io.number(n.input_layout);
  io.number(n.order);
  for (float& m : n.mean) io.f32(m);
  for (float& s : n.scale) io.f32(s);
  io.number(n.output_layout);
  io.u32(n.output_channels);
  io.u32(n.output_channel);
  io.number(n.activation);
  io.number(n.weights);
  io.u32(n.identity_folded);
  io.u32(n.clip_bounds_made_attributes);
  io.u32(n.input_pinned);
}

bool tensor_readable(const TensorDescription& t) {
  // dims has 16 entries, and to_attr narrows fl to int8_t and pass_through to uint8_t, so larger
  // numbers would be reported changed.
  return t.n_dims <= 16 && t.fl >= -128 && t.fl <= 127 && t.pass_through <= 255;
}

bool failure_readable(const FailureDescription& f) {
  // The Reader casts any 32-bit number to the enum; as the underlying type is unsigned, one upper
  // bound is enough.
  if (f.point > FailPoint::kRun || f.kind > FailKind::kNullVirtAddr) return false;
  if (f.occurrence == 0) return false;
  switch (f.kind) {
    // A description without a failure also comes through here: point kNone with the default kind
    // and code -1 passes, but with code 0 it would not.
    case FailKind::kErrorCode: return f.point != FailPoint::kCreateMem && f.code != 0;
    case FailKind::kZeroContext: return f.point == FailPoint::kInit;
    case FailKind::kErrorWithContext: return f.point == FailPoint::kInit && f.code != 0;
    case FailKind::kNullMemory:
    case FailKind::kNullVirtAddr: return f.point == FailPoint::kCreateMem;
  }
  return false;
}

bool run_readable(const RunDescription& r) {
  if (r.mode > RunMode::kNetwork) return false;
  if (r.constant > 255 || r.pattern_seed > 255 || r.pattern_step > 255) return false;
  if (r.sample_channel > 2 || r.scribble_byte > 255) return false;
  for (uint32_t c : r.colour)
    if (c > 255) return false;
  // The comparison alone would turn away NaN but let infinity through.
  return std::isfinite(r.colour_radius) && r.colour_radius > 0.0f;
}

// The network is of the form the runner takes, and its sizes and input
// layout are those the records and the network record state.
bool network_readable(const ModelDescription& desc) {
  const NetworkDescription& n = desc.network;
  if (n.input_layout > ImageLayout::kNhwc || n.order > ChannelOrder::kBgr) return false;
  if (n.output_layout > ImageLayout::kNhwc || n.activation > Activation::kSoftmax ||
      n.weights > WeightStorage::kInt8 || n.input_pinned > 1)
    return false;
  if (n.output_channels == 0 || n.output_channels > kMaxOutputChannels ||
      n.output_channel >= n.output_channels)
    return false;
  for (uint32_t k = 0; k < 3; ++k)
    if (!std::isfinite(n.mean[k]) || !std::isfinite(n.scale[k])) return false;
  OnnxGraph graph;
  NetworkShape shape;
  std::string error;
  const uint32_t* in = desc.input.dims;
  const uint32_t* out = desc.output.dims;
  ShapeRequest request;
  // The tensor records are in NHWC order, so dims[1] is the height and dims[2] the width, whatever
  // layout the network itself uses.
  request.input_width = in[2];
  request.input_height = in[1];
  request_output(n.output_layout, n.output_channels, out[1], out[2], &request);
  // The graph has to be read before its shape can be worked out. The error text is dropped, since
  // the caller learns only that the image is refused.
  if (!read_onnx_graph(desc.payload.data(), desc.payload.size(), &graph, &error) ||
      !network_shape(graph, request, &shape, &error))
    return false;
  return shape.input_layout == n.input_layout && in[1] == shape.input_height &&
         in[2] == shape.input_width && out[1] == shape.output_height &&
         out[2] == shape.output_width && shape.output_layout == n.output_layout &&
         shape.output_channels == n.output_channels;
}

bool description_readable(const ModelDescription& desc) {
  if (!tensor_readable(desc.input) || !tensor_readable(desc.output)) return false;
  if (desc.input.name == desc.output.name) return false;  // set_io_mem tells them apart by name
  for (const MemoryDescription* m : {&desc.first_memory, &desc.later_memory})
    if (m->mode > MemorySize::kAskedPlus) return false;
  if (!failure_readable(desc.failure) || !run_readable(desc.run)) return false;
  // Comes last because it parses the whole payload, and only kNetwork has a network there to
  // parse.
  return desc.run.mode != RunMode::kNetwork || network_readable(desc);
}

}  // namespace

ModelDescription valid_model(uint32_t input_width, uint32_t input_height, uint32_t input_w_stride,
                             uint32_t output_width, uint32_t output_height) {
  ModelDescription desc;
  TensorDescription& in = desc.input;
  in.name = "input";
  in.dims[0] = 1;
  in.dims[1] = input_height;
  in.dims[2] = input_width;
  in.dims[3] = 3;
  in.n_elems = input_height * input_width * 3;
  in.size = in.n_elems;
  in.w_stride = input_w_stride;
  // Rows count at their padded width: 48 rows of 64 pixels give 48 * 64 * 3 = 9216 bytes with
  // stride 0, and 48 * 80 * 3 = 11520 with stride 80. n_elems and size stay 9216 in both cases.
  in.size_with_stride = input_height * (input_w_stride ? input_w_stride : input_width) * 3;

  TensorDescription& out = desc.output;
  out.name = "output";
  out.dims[0] = 1;
  out.dims[1] = output_height;
  out.dims[2] = output_width;
  out.dims[3] = 1;
  out.n_elems = output_height * output_width;
  out.size = out.n_elems;
  out.zp = -128;
  out.scale = 1.0f / 256.0f;
  out.w_stride = output_width;
  out.size_with_stride = out.n_elems;
  return desc;
}

std::vector<uint8_t> build_model_image(const ModelDescription& desc) {
  ModelDescription d = desc;  // the walk takes its fields by reference
  std::vector<uint8_t> record;
  // The record is written ahead of the header because its length counts towards payload_size: a
  // 1000-byte ONNX file gives a payload of 1064 and an image of 1472 bytes.
  if (d.run.mode == RunMode::kNetwork) {
    Writer writer(&record);
    visit_network(writer, d.network);
  }
  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kImageVersion;
  h.payload_size = static_cast<uint32_t>(record.size() + d.payload.size());
  h.image_size = kImageFixedBytes + h.payload_size;

  std::vector<uint8_t> image;
  image.reserve(h.image_size);
  Writer writer(&image);
  visit_fields(writer, h, d);
  image.insert(image.end(), record.begin(), record.end());
  image.insert(image.end(), d.payload.begin(), d.payload.end());
  return image;
}

bool read_model_image(const uint8_t* bytes, size_t size, ModelDescription* desc) {
  if (bytes == nullptr || desc == nullptr) return false;
  Header h{};
  Reader reader(bytes, size);
  visit_fields(reader, h, *desc);
  // Only a walk that ended exactly after the fixed fields goes on. This also proves size to be at
  // least kImageFixedBytes, so the subtractions below cannot wrap.
  if (!reader.ok() || reader.at() != kImageFixedBytes) return false;
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.version != kImageVersion) return false;
  if (h.image_size != size || h.payload_size != size - kImageFixedBytes) return false;
  size_t payload_at = kImageFixedBytes;
  if (desc->run.mode == RunMode::kNetwork) {
    // A reader of its own, bounded by the payload: one shorter than the record fails here, so
    // payload_at cannot move past the end of the image.
    Reader record(bytes + payload_at, size - payload_at);
    visit_network(record, desc->network);
    if (!record.ok()) return false;
    payload_at += kNetworkRecordBytes;
  }
  desc->payload.assign(bytes + payload_at, bytes + size);
  return description_readable(*desc);
}

rknn_tensor_attr to_attr(const TensorDescription& t) {
  rknn_tensor_attr attr;
  std::memset(&attr, 0, sizeof attr);  // padding included, so records compare bytewise
  attr.index = t.index;
  attr.n_dims = t.n_dims;
  std::memcpy(attr.dims, t.dims, sizeof attr.dims);
  // At most one byte less than the field is copied, and the memset above leaves the closing NUL.
  std::memcpy(attr.name, t.name.data(), std::min<size_t>(t.name.size(), sizeof attr.name - 1));
  attr.n_elems = t.n_elems;
  attr.size = t.size;
  // The enum fields take any number: copied, not converted.
  static_assert(sizeof attr.fmt == 4 && sizeof attr.type == 4 && sizeof attr.qnt_type == 4,
                "the attribute record's enumerations are 32-bit");
  std::memcpy(&attr.fmt, &t.fmt, 4);
  std::memcpy(&attr.type, &t.type, 4);
  std::memcpy(&attr.qnt_type, &t.qnt_type, 4);
  attr.fl = static_cast<int8_t>(t.fl);
  attr.zp = t.zp;
  attr.scale = t.scale;
  attr.w_stride = t.w_stride;
  attr.size_with_stride = t.size_with_stride;
  attr.pass_through = static_cast<uint8_t>(t.pass_through);
  attr.h_stride = t.h_stride;
  return attr;
}

uint64_t granted_memory_size(const MemoryDescription& policy, uint32_t asked) {
  switch (policy.mode) {
    // The cast reads a negative value as a large unsigned one: -1 becomes 4294967295, which is
    // above kMaxMemoryBytes.
    case MemorySize::kFixed: return static_cast<uint32_t>(policy.value);
    case MemorySize::kAskedPlus: {
      // Summed in 64 bits so that neither end wraps: 100 asked with -200 gives 0, and 4294967295
      // asked with 1 gives 4294967296.
      const int64_t size = int64_t{asked} + policy.value;
      return size < 0 ? 0 : static_cast<uint64_t>(size);
    }
    default: return asked;
  }
}

}  // namespace rknn_standin
