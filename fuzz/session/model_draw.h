// Model images and open calls for the session fuzz target: mostly a model
// that meets the tensor contract for the sizes passed, with now and then one
// or two attribute fields set to a value at or just past a contract limit,
// memory sizes the runtime hands out short or long, an injected failure of
// one runtime call, and any of the stand-in's run modes.
#pragma once
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "model_image.h"
#include "session_contract.h"

namespace nailfuzz {

struct DrawnModel {
  rknn_standin::ModelDescription desc;
  std::vector<uint8_t> image;  // build_model_image(desc), padded or cut to call.model_size
  OpenCall call;
};

DrawnModel draw_model(FuzzedDataProvider& in, uint32_t seed);

}  // namespace nailfuzz
