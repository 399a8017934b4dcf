/* A host program built against the installed libraries, as an integrator
 * builds one: it includes only the installed headers, links libsegrun and
 * libfitpick and runs one frame's road through every export without a model.
 * Prints "consumer: ok" and exits 0 when every result is the documented one. */
#include <fitpick.h>
#include <segrun.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void expect(int ok, const char* what) {
  if (!ok) {
    printf("consumer: FAIL: %s\n", what);
    ++failures;
  }
}

int main(void) {
  /* A model the runtime cannot load: libsegrun must reach librknnmrt, have
   * the image refused and report it without handing out a session. */
  static const uint8_t junk_model[16] = {0};
  NailSession* session = NULL;
  expect(nail_session_open(&session, junk_model, sizeof junk_model, 4, 4, 4, 4) == -2,
         "nail_session_open refuses a junk model with -2");
  expect(session == NULL, "a refused open leaves the handle null");
  nail_session_close(&session);

  /* 2 x 2 NV12 frame, Y 235 and U = V = 128: white in BT.601 limited range. */
  uint8_t nv12[6] = {235, 235, 235, 235, 128, 128};
  uint8_t rgb[3 * 3 * 3];
  expect(nail_nv12_rgb(nv12, sizeof nv12, 2, 2, 2, rgb, sizeof rgb, 3, 3) == 0,
         "nail_nv12_rgb converts a 2 x 2 frame to 3 x 3");
  for (unsigned i = 0; i < sizeof rgb; ++i) expect(rgb[i] == 255, "white stays white");

  /* A 2 x 2 model output of certain nail (p = 1) carried onto a 3 x 3 camera. */
  const int8_t quantised[4] = {1, 1, 1, 1};
  uint8_t mask[4], confidence[4];
  expect(nail_probability_mask(quantised, 4, 0, 1.0f, mask, confidence, 4) == 0,
         "nail_probability_mask accepts p = 1");
  uint8_t camera_mask[9], camera_confidence[9];
  expect(
      nail_mask_to_camera(mask, confidence, 4, 2, 2, camera_mask, camera_confidence, 9, 3, 3) == 0,
      "nail_mask_to_camera maps 2 x 2 onto 3 x 3");
  expect(nail_mask_valid(camera_mask, 9) == 1, "the camera mask is a valid byte mask");
  expect(camera_confidence[4] == 255, "confidence 255 where p = 1");

  /* 109 groups that all hold the centre point: every group is selected. */
  /* The installed header's constants describe the installed library. */
  expect(nail_selection_abi_version() == NAIL_SELECTION_ABI_VERSION, "interface version");
  const uint32_t point_pixels[1] = {4};
  uint32_t offsets[NAIL_GROUP_OFFSET_COUNT], members[NAIL_GROUP_COUNT];
  for (uint32_t i = 0; i < NAIL_GROUP_OFFSET_COUNT; ++i) offsets[i] = i;
  for (uint32_t i = 0; i < NAIL_GROUP_COUNT; ++i) members[i] = 0;
  uint8_t state[1] = {9};
  uint8_t selection[NAIL_SELECTION_BYTES];
  expect(nail_select_109(camera_mask, camera_confidence, 3, 3, point_pixels, 1, offsets, members,
                         NAIL_GROUP_COUNT, 1, 255, state, selection) == 0,
         "nail_select_109 accepts the table");
  static const uint8_t all[14] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F};
  expect(sizeof all == sizeof selection && memcmp(selection, all, sizeof all) == 0,
         "all 109 groups selected");
  expect(state[0] == NAIL_POINT_FITS, "the centre point fits");

  if (failures) return 1;
  printf("consumer: ok (segrun %s, fitpick %s)\n", SEGRUN_VERSION_STRING, FITPICK_VERSION_STRING);
  return 0;
}
