// ONNX files written field by field in the protobuf wire format, so that a
// test can build exactly the bytes a case needs, broken ones included,
// without protobuf or Python.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace onnxbytes {

using Bytes = std::string;

inline Bytes varint(uint64_t v) {
  Bytes out;
  do {
    out += static_cast<char>((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
    v >>= 7;
  } while (v != 0);
  return out;
}
inline Bytes key(uint32_t field, uint32_t wire) { return varint(uint64_t{field} << 3 | wire); }
inline Bytes number(uint32_t field, int64_t v) {
  return key(field, 0) + varint(static_cast<uint64_t>(v));
}
inline Bytes message(uint32_t field, const Bytes& body) {
  return key(field, 2) + varint(body.size()) + body;
}
inline Bytes fixed32(uint32_t field, uint32_t v) {
  Bytes out = key(field, 5);
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
  return out;
}
inline Bytes fixed64(uint32_t field, uint64_t v) {
  Bytes out = key(field, 1);
  for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));
  return out;
}

// ValueInfoProto of a float tensor; a dim below 0 is written as dim_param "n".
inline Bytes value(const std::string& name, std::initializer_list<int64_t> dims,
                   const Bytes& extra_in_dim = "") {
  Bytes shape;
  for (const int64_t d : dims)
    shape += message(1, (d < 0 ? message(2, "n") : number(1, d)) + extra_in_dim);
  return message(1, name) + message(2, message(1, number(1, 1) + message(2, shape)));
}

inline Bytes floats_raw(std::initializer_list<float> values) {
  Bytes raw;
  for (const float f : values) {
    char b[4];
    std::memcpy(b, &f, 4);
    raw.append(b, 4);
  }
  return raw;
}

// TensorProto: float, these dims, raw data.
inline Bytes tensor(const std::string& name, std::initializer_list<int64_t> dims, const Bytes& raw,
                    const Bytes& extra = "") {
  Bytes t;
  for (const int64_t d : dims) t += number(1, d);
  return t + number(2, 1) + message(8, name) + message(9, raw) + extra;
}

inline Bytes ints_attribute(const std::string& name, std::initializer_list<int64_t> values) {
  Bytes a = message(1, name);
  for (const int64_t v : values) a += number(8, v);
  return a + number(20, 7);  // type INTS
}
inline Bytes int_attribute(const std::string& name, int64_t v) {
  return message(1, name) + number(3, v) + number(20, 2);  // type INT
}

inline Bytes node(const std::string& op, std::initializer_list<std::string> inputs,
                  const std::string& output, std::initializer_list<Bytes> attributes = {}) {
  Bytes n;
  for (const std::string& i : inputs) n += message(1, i);
  n += message(2, output) + message(3, output) + message(4, op);
  for (const Bytes& a : attributes) n += message(5, a);
  return n;
}

// ModelProto around one graph's fields (nodes, initializers, inputs, outputs).
inline Bytes model(const Bytes& graph_fields) {
  return number(1, 6) + message(7, graph_fields) + message(8, message(1, "") + number(2, 11));
}

inline std::vector<uint8_t> to_vector(const Bytes& b) { return {b.begin(), b.end()}; }

}  // namespace onnxbytes
