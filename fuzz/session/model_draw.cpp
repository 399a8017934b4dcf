#include "model_draw.h"

#include <initializer_list>
#include <limits>

#include "fuzz_input.h"
#include "segrun.h"

namespace nailfuzz {
namespace {

using rknn_standin::FailKind;
using rknn_standin::FailPoint;
using rknn_standin::MemoryDescription;
using rknn_standin::MemorySize;
using rknn_standin::ModelDescription;
using rknn_standin::RunMode;
using rknn_standin::TensorDescription;

constexpr uint32_t kSideBudget = 1u << 15;  // pixels of the model's input, and of its output

template <class T>
T pick(FuzzedDataProvider& in, std::initializer_list<T> values) {
  // The list must not be empty, or size() - 1 wraps. Callers spell out T because the lists mix
  // plain integers with constants of other types.
  return values.begin()[in.ConsumeIntegralInRange<size_t>(0, values.size() - 1)];
}

uint32_t nudge(FuzzedDataProvider& in, uint32_t value) {
  // There is no clamping: 0 can wrap to 0xFFFFFFFF and a side of 1 can become 0.
  return in.ConsumeBool() ? value + 1 : value - 1;
}

// One attribute field at, or just past, a limit of the tensor contract.
void break_field(FuzzedDataProvider& in, ModelDescription& s) {
  TensorDescription& i = s.input;
  TensorDescription& o = s.output;
  // Dimensions are in the order batch, height, width, channels. On a second call these may already
  // be altered by the first, and the sizes worked out below follow the altered values.
  const uint32_t W = i.dims[2], H = i.dims[1], w = o.dims[2], h = o.dims[1];
  constexpr float kInf = std::numeric_limits<float>::infinity();
  switch (in.ConsumeIntegralInRange<uint32_t>(0, 20)) {
    case 0: s.n_input = pick<uint32_t>(in, {0, 2}); break;
    case 1: s.n_output = pick<uint32_t>(in, {0, 2}); break;
    case 2: i.n_dims = pick<uint32_t>(in, {0, 3, 5}); break;
    case 3: {
      uint32_t& d = i.dims[in.ConsumeIntegralInRange<uint32_t>(0, 3)];
      d = nudge(in, d);
      break;
    }
    case 4: i.fmt = pick<uint32_t>(in, {0, 2, 0xFFFFFFFFu}); break;
    case 5: i.n_elems = nudge(in, i.n_elems); break;
    // The uint8 type still meets the contract, so this case does not always spoil the model.
    case 6: i.type = pick<uint32_t>(in, {RKNN_TENSOR_UINT8, 0, 1, 4}); break;
    case 7: o.n_dims = pick<uint32_t>(in, {0, 3, 5}); break;
    case 8: {
      uint32_t& d = o.dims[in.ConsumeIntegralInRange<uint32_t>(0, 3)];
      d = nudge(in, d);
      break;
    }
    case 9: o.fmt = pick<uint32_t>(in, {0, 2, 0xFFFFFFFFu}); break;
    case 10: o.n_elems = nudge(in, o.n_elems); break;
    case 11: o.type = pick<uint32_t>(in, {RKNN_TENSOR_UINT8, 0, 1}); break;
    case 12: o.qnt_type = pick<uint32_t>(in, {0, 1, 3}); break;
    case 13:
      // The smallest denormal and the largest float are finite and above zero, so contract_holds
      // accepts them; the zeros, the negative values, the infinities and NaN are refused.
      o.scale = pick<float>(
          in, {0.0f, -0.0f, -1.0f / 256, kInf, -kInf, std::numeric_limits<float>::quiet_NaN(),
               std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max()});
      break;
    case 14:
      // -128 and 127 are the ends of the accepted range; the other three lie outside it.
      o.zp = pick<int32_t>(in, {-129, 128, -128, 127, std::numeric_limits<int32_t>::min()});
      break;
    case 15: {
      // A stride at or past its limits; the memory size follows it unless
      // the fuzz input says otherwise.
      i.w_stride = pick<uint32_t>(
          in, {W - 1, W, NAIL_MODEL_MAX_INPUT_STRIDE, NAIL_MODEL_MAX_INPUT_STRIDE + 1, 0});
      // Rows times stride in pixels times three channels: 4 rows at stride 10 need 120 bytes. If
      // the size is not updated, a longer stride leaves it too small and the open must fail for
      // that.
      if (in.ConsumeBool()) i.size_with_stride = H * (i.w_stride != 0 ? i.w_stride : W) * 3;
      break;
    }
    case 16: i.h_stride = pick<uint32_t>(in, {1, H}); break;
    case 17: o.w_stride = pick<uint32_t>(in, {0, w + 1, w - 1, NAIL_MODEL_MAX_INPUT_STRIDE}); break;
    case 18: o.h_stride = pick<uint32_t>(in, {1, h}); break;
    // The output size has to match exactly, so either neighbour is refused.
    case 19: o.size_with_stride = nudge(in, w * h); break;
    default: {
      // This is the least size the contract takes for the input: one byte less is refused, while
      // one byte more passes as long as the upper limit allows it.
      const uint32_t need = H * (i.w_stride != 0 ? i.w_stride : W) * 3;
      i.size_with_stride = pick<uint32_t>(
          in, {need - 1, need + 1, NAIL_MODEL_MAX_INPUT_BYTES, NAIL_MODEL_MAX_INPUT_BYTES + 1});
      break;
    }
  }
}

MemoryDescription draw_memory(FuzzedDataProvider& in, uint32_t asked) {
  MemoryDescription m;
  // Draws 0 to 11 leave the default grant. 12 is one byte short, 13 is one byte over the runtime's
  // maximum, 14 runs from three bytes short to 64 spare, and 15 gives a fixed size that covers the
  // request.
  switch (in.ConsumeIntegralInRange<uint32_t>(0, 15)) {
    case 12:
      m.mode = MemorySize::kFixed;
      m.value = static_cast<int32_t>(asked - 1);
      break;
    case 13:
      m.mode = MemorySize::kFixed;
      m.value = static_cast<int32_t>(rknn_standin::kMaxMemoryBytes + 1);
      break;
    case 14:
      m.mode = MemorySize::kAskedPlus;
      m.value = in.ConsumeIntegralInRange<int32_t>(-3, 64);
      break;
    case 15:
      m.mode = MemorySize::kFixed;
      m.value = static_cast<int32_t>(asked + in.ConsumeIntegralInRange<uint32_t>(0, 9));
      break;
    default: break;
  }
  return m;
}

// A failure of one runtime call, of a kind that call can have, from a given
// occurrence on.
void draw_failure(FuzzedDataProvider& in, ModelDescription& s) {
  // The range has to match the seven failure points of the enum, as the cast checks nothing.
  s.failure.point = static_cast<FailPoint>(in.ConsumeIntegralInRange<uint32_t>(1, 7));
  // The failure lasts from this occurrence on: a run failure at 3 lets two runs pass. A number
  // higher than the calls made at that point never takes effect.
  s.failure.occurrence = in.ConsumeIntegralInRange<uint32_t>(1, 4);
  s.failure.code = in.ConsumeBool() ? -1 : in.ConsumeIntegral<int32_t>();
  // 0 is the runtime's success code, so it is replaced to keep the failure a failure.
  if (s.failure.code == 0) s.failure.code = 3;
  switch (s.failure.point) {
    case FailPoint::kInit:
      s.failure.kind = pick<FailKind>(
          in, {FailKind::kErrorCode, FailKind::kZeroContext, FailKind::kErrorWithContext});
      break;
    case FailPoint::kCreateMem:
      s.failure.kind = pick<FailKind>(in, {FailKind::kNullMemory, FailKind::kNullVirtAddr});
      break;
    default: s.failure.kind = FailKind::kErrorCode;
  }
}

// `cells`: the output's size as drawn, before any field was broken.
void draw_run(FuzzedDataProvider& in, ModelDescription& s, uint32_t cells, uint32_t seed) {
  rknn_standin::RunDescription& r = s.run;
  // Draws 0, 1 and 7 all end in kSample, so it has three chances in eight.
  switch (in.ConsumeIntegralInRange<uint32_t>(0, 7)) {
    case 2: r.mode = RunMode::kColour; break;
    case 3: r.mode = RunMode::kConstant; break;
    case 4: r.mode = RunMode::kPattern; break;
    case 5: r.mode = RunMode::kCopy; break;
    case 6: r.mode = RunMode::kNothing; break;
    default: r.mode = RunMode::kSample;
  }
  r.constant = in.ConsumeIntegral<uint8_t>();
  r.pattern_seed = in.ConsumeIntegral<uint8_t>();
  r.pattern_step = in.ConsumeIntegral<uint8_t>();
  r.sample_channel = in.ConsumeIntegralInRange<uint32_t>(0, 2);
  r.sample_bias = in.ConsumeIntegralInRange<int32_t>(-128, 127);
  for (uint32_t& c : r.colour) c = in.ConsumeIntegral<uint8_t>();
  r.colour_radius = static_cast<float>(in.ConsumeIntegralInRange<uint32_t>(1, 450));
  r.scribble_input = in.ConsumeBool();
  r.scribble_byte = in.ConsumeIntegral<uint8_t>();

  // Copy mode gets an exact payload half the time, otherwise anything from empty to four bytes
  // over. With 30 cells and a 30-byte output memory, a payload of 31 makes run_fails expect a
  // failure, while a grant of 40 bytes would hold it.
  const uint32_t payload =
      r.mode == RunMode::kCopy
          ? (in.ConsumeBool() ? cells : in.ConsumeIntegralInRange<uint32_t>(0, cells + 4))
          : in.ConsumeIntegralInRange<uint32_t>(0, 8);
  s.payload.resize(payload);
  fill_content(s.payload.data(), payload, {}, seed);
}

// The output's quantisation: the stock one, or another usable one, so that
// dequantisation can also refuse a run's output.
void draw_quantisation(FuzzedDataProvider& in, TensorDescription& o) {
  switch (in.ConsumeIntegralInRange<uint32_t>(0, 3)) {
    case 1:
      o.zp = in.ConsumeIntegralInRange<int32_t>(-128, 127);
      o.scale = 1.0f / static_cast<float>(in.ConsumeIntegralInRange<uint32_t>(1, 300));
      break;
    case 2: o.scale = 1.0f / 255; break;
    default: break;
  }
}

}  // namespace

DrawnModel draw_model(FuzzedDataProvider& in, uint32_t seed) {
  DrawnModel d;
  const uint32_t W = draw_size(in, 40, NAIL_MODEL_MAX_SIDE, {1, NAIL_MODEL_MAX_SIDE, 2, 3});
  const uint32_t H = fit_budget(
      W, draw_size(in, 40, NAIL_MODEL_MAX_SIDE, {1, NAIL_MODEL_MAX_SIDE, 2, 3}), kSideBudget);
  const uint32_t w = draw_size(in, 40, NAIL_MODEL_MAX_SIDE, {1, NAIL_MODEL_MAX_SIDE, W, 2 * W});
  const uint32_t h = fit_budget(
      w, draw_size(in, 40, NAIL_MODEL_MAX_SIDE, {1, NAIL_MODEL_MAX_SIDE, H, 3}), kSideBudget);
  uint32_t w_stride = 0;
  // Draws 0 to 11 leave 0, for rows without padding; the others stay within W..W + 16 or take the
  // longest stride.
  switch (in.ConsumeIntegralInRange<uint32_t>(0, 15)) {
    case 12:
    case 13:
    case 14: w_stride = W + in.ConsumeIntegralInRange<uint32_t>(0, 16); break;
    case 15: w_stride = NAIL_MODEL_MAX_INPUT_STRIDE; break;
    default: break;
  }
  d.desc = rknn_standin::valid_model(W, H, w_stride, w, h);
  ModelDescription& s = d.desc;
  if (in.ConsumeBool()) s.input.type = RKNN_TENSOR_UINT8;
  // Fields the contract leaves alone take any value.
  s.input.index = in.ConsumeIntegral<uint8_t>();
  s.output.index = in.ConsumeIntegral<uint8_t>();
  s.input.fl = in.ConsumeIntegralInRange<int32_t>(-128, 127);
  s.output.pass_through = in.ConsumeIntegral<uint8_t>();
  s.input.pass_through = in.ConsumeIntegral<uint8_t>();
  s.output.size = in.ConsumeIntegral<uint32_t>();
  // This must come before break_field, or it could overwrite a scale or zero point that was broken
  // on purpose.
  draw_quantisation(in, s.output);

  // 0 to 10 break nothing, 11 to 14 break one field, and 15 breaks two, which may be the same
  // field twice.
  const uint32_t faults = in.ConsumeIntegralInRange<uint32_t>(0, 15);
  if (faults >= 11) break_field(in, s);
  if (faults >= 15) break_field(in, s);
  // The grants are drawn after the breaks because they are relative to the size the tensor finally
  // reports.
  s.first_memory = draw_memory(in, s.input.size_with_stride);
  s.later_memory = draw_memory(in, s.output.size_with_stride);
  if (in.ConsumeIntegralInRange<uint32_t>(0, 7) == 7) draw_failure(in, s);
  draw_run(in, s, w * h, seed);
  d.image = rknn_standin::build_model_image(s);

  OpenCall& c = d.call;
  c.input_width = W;
  c.input_height = H;
  c.output_width = w;
  c.output_height = h;
  c.model_size = static_cast<uint32_t>(d.image.size());
  // 12 of the 32 draws disturb the call, each in one way.
  switch (in.ConsumeIntegralInRange<uint32_t>(0, 31)) {
    case 20: c.null_handle = true; break;
    case 21: c.preset_handle = true; break;
    case 22: c.null_model = true; break;
    case 23: c.model_size = pick<uint32_t>(in, {0, (16u << 20) + 1}); break;
    case 24:
      c.model_size -= in.ConsumeIntegralInRange<uint32_t>(1, 4);
      // The image is cut or padded along with the stated size, so the buffer really holds the
      // bytes the call claims.
      d.image.resize(c.model_size);
      break;
    case 25:
      c.model_size += in.ConsumeIntegralInRange<uint32_t>(1, 4);
      d.image.resize(c.model_size, 0);
      break;
    // For a square input the swap changes nothing and the open is still expected to succeed.
    case 26:
      c.input_width = H;
      c.input_height = W;
      break;
    case 27:
      c.output_width = h;
      c.output_height = w;
      break;
    case 28: c.input_width = nudge(in, W); break;
    case 29: c.output_height = nudge(in, h); break;
    case 30: c.input_height = pick<uint32_t>(in, {0, NAIL_MODEL_MAX_SIDE + 1}); break;
    case 31: c.output_width = pick<uint32_t>(in, {0, NAIL_MODEL_MAX_SIDE + 1}); break;
    default: break;
  }
  return d;
}

}  // namespace nailfuzz
