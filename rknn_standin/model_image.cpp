// Writer and reader of the stand-in's model images. Both walk one field list
// (visit_fields), so the two cannot disagree on the layout.
#include "model_image.h"

#include <cmath>
#include <cstring>

namespace rknn_standin {
namespace {

constexpr uint8_t kMagic[4] = {'R', 'K', 'S', 'I'};
constexpr uint32_t kFlagScribble = 1u;

// Appends little-endian fields.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>* out) : out_(out) {}
  void u32(uint32_t& value) {
    for (uint32_t shift = 0; shift < 32; shift += 8)
      out_->push_back(static_cast<uint8_t>(value >> shift));
  }
  void bytes(uint8_t* data, size_t count) { out_->insert(out_->end(), data, data + count); }

 private:
  std::vector<uint8_t>* out_;
};

// Reads little-endian fields; once it runs past the end it stays failed and
// yields zeros.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  void u32(uint32_t& value) {
    value = 0;
    if (!take(4)) return;
    for (uint32_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(data_[at_ - 4 + i]) << (8 * i);
  }
  void bytes(uint8_t* out, size_t count) {
    if (take(count))
      std::memcpy(out, data_ + at_ - count, count);
    else
      std::memset(out, 0, count);
  }
  bool ok() const { return ok_; }
  size_t at() const { return at_; }

 private:
  bool take(size_t count) {
    if (!ok_ || size_ - at_ < count) return ok_ = false;
    at_ += count;
    return true;
  }
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  bool ok_ = true;
};

// The flat form of a description: every field as the bytes hold it.
struct Fields {
  uint8_t magic[4];
  uint32_t version, image_size, n_input, n_output;
  struct Tensor {
    uint32_t index, n_dims, dims[16];
    uint8_t name[kImageNameBytes];
    uint32_t n_elems, size, fmt, type, qnt_type, fl, zp, scale, w_stride, size_with_stride,
        pass_through, h_stride;
  } tensor[2];
  uint32_t memory_mode[2], memory_value[2];
  uint32_t fail_point, fail_occurrence, fail_kind, fail_code;
  uint32_t run_mode, constant, pattern_seed, pattern_step, sample_channel, sample_bias, colour[3],
      colour_radius, flags, scribble_byte;
  uint32_t payload_size;
};

template <class Io>
void visit_fields(Io& io, Fields& f) {
  io.bytes(f.magic, sizeof f.magic);
  io.u32(f.version);
  io.u32(f.image_size);
  io.u32(f.n_input);
  io.u32(f.n_output);
  for (Fields::Tensor& t : f.tensor) {
    io.u32(t.index);
    io.u32(t.n_dims);
    for (uint32_t& d : t.dims) io.u32(d);
    io.bytes(t.name, sizeof t.name);
    io.u32(t.n_elems);
    io.u32(t.size);
    io.u32(t.fmt);
    io.u32(t.type);
    io.u32(t.qnt_type);
    io.u32(t.fl);
    io.u32(t.zp);
    io.u32(t.scale);
    io.u32(t.w_stride);
    io.u32(t.size_with_stride);
    io.u32(t.pass_through);
    io.u32(t.h_stride);
  }
  for (uint32_t i = 0; i < 2; ++i) {
    io.u32(f.memory_mode[i]);
    io.u32(f.memory_value[i]);
  }
  io.u32(f.fail_point);
  io.u32(f.fail_occurrence);
  io.u32(f.fail_kind);
  io.u32(f.fail_code);
  io.u32(f.run_mode);
  io.u32(f.constant);
  io.u32(f.pattern_seed);
  io.u32(f.pattern_step);
  io.u32(f.sample_channel);
  io.u32(f.sample_bias);
  for (uint32_t& c : f.colour) io.u32(c);
  io.u32(f.colour_radius);
  io.u32(f.flags);
  io.u32(f.scribble_byte);
  io.u32(f.payload_size);
}

uint32_t bits_of(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
float float_of(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
uint32_t u32_of(int32_t value) { return static_cast<uint32_t>(value); }
int32_t i32_of(uint32_t value) { return static_cast<int32_t>(value); }

void flatten_tensor(const TensorDescription& s, Fields::Tensor* t) {
  t->index = s.index;
  t->n_dims = s.n_dims;
  std::memcpy(t->dims, s.dims, sizeof t->dims);
  std::memset(t->name, 0, sizeof t->name);
  std::memcpy(t->name, s.name.data(), std::min<size_t>(s.name.size(), sizeof t->name));
  t->n_elems = s.n_elems;
  t->size = s.size;
  t->fmt = s.fmt;
  t->type = s.type;
  t->qnt_type = s.qnt_type;
  t->fl = u32_of(s.fl);
  t->zp = u32_of(s.zp);
  t->scale = bits_of(s.scale);
  t->w_stride = s.w_stride;
  t->size_with_stride = s.size_with_stride;
  t->pass_through = s.pass_through;
  t->h_stride = s.h_stride;
}

// False when the name has no terminating NUL inside its field.
bool unflatten_tensor(const Fields::Tensor& t, TensorDescription* s) {
  const void* end = std::memchr(t.name, 0, sizeof t.name);
  if (end == nullptr) return false;
  s->index = t.index;
  s->n_dims = t.n_dims;
  std::memcpy(s->dims, t.dims, sizeof s->dims);
  s->name.assign(reinterpret_cast<const char*>(t.name));
  s->n_elems = t.n_elems;
  s->size = t.size;
  s->fmt = t.fmt;
  s->type = t.type;
  s->qnt_type = t.qnt_type;
  s->fl = i32_of(t.fl);
  s->zp = i32_of(t.zp);
  s->scale = float_of(t.scale);
  s->w_stride = t.w_stride;
  s->size_with_stride = t.size_with_stride;
  s->pass_through = t.pass_through;
  s->h_stride = t.h_stride;
  return true;
}

bool tensor_readable(const TensorDescription& t) {
  return t.n_dims <= 16 && t.fl >= -128 && t.fl <= 127 && t.pass_through <= 255;
}

bool failure_readable(const FailureDescription& f) {
  if (f.point > FailPoint::kRun || f.kind > FailKind::kNullVirtAddr) return false;
  if (f.occurrence == 0) return false;
  switch (f.kind) {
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
  return std::isfinite(r.colour_radius) && r.colour_radius > 0.0f;
}

// The network record, in the order FORMAT.md gives.
template <class Io>
void visit_network(Io& io, uint32_t fields[8]) {
  for (uint32_t i = 0; i < 8; ++i) io.u32(fields[i]);
}

std::vector<uint8_t> network_record(const NetworkDescription& n) {
  uint32_t fields[8] = {static_cast<uint32_t>(n.input_layout), static_cast<uint32_t>(n.order)};
  for (uint32_t k = 0; k < 3; ++k) {
    fields[2 + k] = bits_of(n.mean[k]);
    fields[5 + k] = bits_of(n.scale[k]);
  }
  std::vector<uint8_t> bytes;
  Writer writer(&bytes);
  visit_network(writer, fields);
  return bytes;
}

// Splits kNetwork's payload into its record and the ONNX file.
bool read_network(const uint8_t* payload, size_t size, ModelDescription* desc) {
  uint32_t fields[8];
  Reader reader(payload, size);
  visit_network(reader, fields);
  if (!reader.ok()) return false;
  NetworkDescription& n = desc->network;
  n.input_layout = static_cast<ImageLayout>(fields[0]);
  n.order = static_cast<ChannelOrder>(fields[1]);
  for (uint32_t k = 0; k < 3; ++k) {
    n.mean[k] = float_of(fields[2 + k]);
    n.scale[k] = float_of(fields[5 + k]);
  }
  desc->payload.assign(payload + kNetworkRecordBytes, payload + size);
  return true;
}

// The network is of the form the runner takes, and its sizes and input
// layout are those the records and the network record state.
bool network_readable(const ModelDescription& desc) {
  const NetworkDescription& n = desc.network;
  if (n.input_layout > ImageLayout::kNhwc || n.order > ChannelOrder::kBgr) return false;
  for (uint32_t k = 0; k < 3; ++k)
    if (!std::isfinite(n.mean[k]) || !std::isfinite(n.scale[k])) return false;
  OnnxGraph graph;
  NetworkShape shape;
  std::string error;
  if (!read_onnx_graph(desc.payload.data(), desc.payload.size(), &graph, &error) ||
      !network_shape(graph, &shape, &error))
    return false;
  const uint32_t* in = desc.input.dims;
  const uint32_t* out = desc.output.dims;
  return shape.input_layout == n.input_layout && in[1] == shape.input_height &&
         in[2] == shape.input_width && out[1] == shape.output_height &&
         out[2] == shape.output_width;
}

bool description_readable(const ModelDescription& desc) {
  if (!tensor_readable(desc.input) || !tensor_readable(desc.output)) return false;
  if (desc.input.name == desc.output.name) return false;  // set_io_mem tells them apart by name
  for (const MemoryDescription* m : {&desc.first_memory, &desc.later_memory})
    if (m->mode > MemorySize::kAskedPlus) return false;
  if (!failure_readable(desc.failure) || !run_readable(desc.run)) return false;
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
  std::vector<uint8_t> payload;
  if (desc.run.mode == RunMode::kNetwork) payload = network_record(desc.network);
  payload.insert(payload.end(), desc.payload.begin(), desc.payload.end());
  Fields f{};
  std::memcpy(f.magic, kMagic, sizeof kMagic);
  f.version = kImageVersion;
  f.image_size = static_cast<uint32_t>(kImageFixedBytes + payload.size());
  f.n_input = desc.n_input;
  f.n_output = desc.n_output;
  flatten_tensor(desc.input, &f.tensor[0]);
  flatten_tensor(desc.output, &f.tensor[1]);
  const MemoryDescription* memories[2] = {&desc.first_memory, &desc.later_memory};
  for (uint32_t i = 0; i < 2; ++i) {
    f.memory_mode[i] = static_cast<uint32_t>(memories[i]->mode);
    f.memory_value[i] = u32_of(memories[i]->value);
  }
  f.fail_point = static_cast<uint32_t>(desc.failure.point);
  f.fail_occurrence = desc.failure.occurrence;
  f.fail_kind = static_cast<uint32_t>(desc.failure.kind);
  f.fail_code = u32_of(desc.failure.code);
  const RunDescription& r = desc.run;
  f.run_mode = static_cast<uint32_t>(r.mode);
  f.constant = r.constant;
  f.pattern_seed = r.pattern_seed;
  f.pattern_step = r.pattern_step;
  f.sample_channel = r.sample_channel;
  f.sample_bias = u32_of(r.sample_bias);
  std::memcpy(f.colour, r.colour, sizeof f.colour);
  f.colour_radius = bits_of(r.colour_radius);
  f.flags = r.scribble_input ? kFlagScribble : 0u;
  f.scribble_byte = r.scribble_byte;
  f.payload_size = static_cast<uint32_t>(payload.size());

  std::vector<uint8_t> image;
  image.reserve(f.image_size);
  Writer writer(&image);
  visit_fields(writer, f);
  image.insert(image.end(), payload.begin(), payload.end());
  return image;
}

bool read_model_image(const uint8_t* bytes, size_t size, ModelDescription* desc) {
  if (bytes == nullptr || desc == nullptr) return false;
  Fields f{};
  Reader reader(bytes, size);
  visit_fields(reader, f);
  if (!reader.ok() || reader.at() != kImageFixedBytes) return false;
  if (std::memcmp(f.magic, kMagic, sizeof kMagic) != 0 || f.version != kImageVersion) return false;
  if (f.image_size != size || f.payload_size != size - kImageFixedBytes) return false;
  if (f.flags & ~kFlagScribble) return false;

  desc->n_input = f.n_input;
  desc->n_output = f.n_output;
  if (!unflatten_tensor(f.tensor[0], &desc->input)) return false;
  if (!unflatten_tensor(f.tensor[1], &desc->output)) return false;
  MemoryDescription* memories[2] = {&desc->first_memory, &desc->later_memory};
  for (uint32_t i = 0; i < 2; ++i) {
    memories[i]->mode = static_cast<MemorySize>(f.memory_mode[i]);
    memories[i]->value = i32_of(f.memory_value[i]);
  }
  desc->failure.point = static_cast<FailPoint>(f.fail_point);
  desc->failure.occurrence = f.fail_occurrence;
  desc->failure.kind = static_cast<FailKind>(f.fail_kind);
  desc->failure.code = i32_of(f.fail_code);
  RunDescription& r = desc->run;
  r.mode = static_cast<RunMode>(f.run_mode);
  r.constant = f.constant;
  r.pattern_seed = f.pattern_seed;
  r.pattern_step = f.pattern_step;
  r.sample_channel = f.sample_channel;
  r.sample_bias = i32_of(f.sample_bias);
  std::memcpy(r.colour, f.colour, sizeof r.colour);
  r.colour_radius = float_of(f.colour_radius);
  r.scribble_input = (f.flags & kFlagScribble) != 0;
  r.scribble_byte = f.scribble_byte;
  if (r.mode == RunMode::kNetwork) {
    if (!read_network(bytes + kImageFixedBytes, size - kImageFixedBytes, desc)) return false;
  } else {
    desc->payload.assign(bytes + kImageFixedBytes, bytes + size);
  }
  return description_readable(*desc);
}

rknn_tensor_attr to_attr(const TensorDescription& t) {
  rknn_tensor_attr attr;
  std::memset(&attr, 0, sizeof attr);  // padding included, so records compare bytewise
  attr.index = t.index;
  attr.n_dims = t.n_dims;
  std::memcpy(attr.dims, t.dims, sizeof attr.dims);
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
    case MemorySize::kFixed: return static_cast<uint32_t>(policy.value);
    case MemorySize::kAskedPlus: {
      const int64_t size = int64_t{asked} + policy.value;
      return size < 0 ? 0 : static_cast<uint64_t>(size);
    }
    default: return asked;
  }
}

}  // namespace rknn_standin
