/* The checks' view of the project's reference and of the stand-in's model
 * images, as C calls for programs built on the board's C library
 * (standin/board_reference.cpp). */
#ifndef BOARD_REFERENCE_H
#define BOARD_REFERENCE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The plain references: same arguments, results and outputs as the exports. */
int32_t board_ref_nv12_rgb(const uint8_t* nv12, uint32_t nv12_size, uint32_t camera_width,
                           uint32_t camera_height, uint32_t row_stride, uint8_t* rgb,
                           uint32_t capacity, uint32_t rgb_width, uint32_t rgb_height);
int32_t board_ref_probability_mask(const int8_t* quantised, uint32_t count, int32_t zero_point,
                                   float scale, uint8_t* mask, uint8_t* confidence,
                                   uint32_t capacity);
int32_t board_ref_mask_to_camera(const uint8_t* mask, const uint8_t* confidence, uint32_t count,
                                 uint32_t mask_width, uint32_t mask_height, uint8_t* camera_mask,
                                 uint8_t* camera_confidence, uint32_t capacity,
                                 uint32_t camera_width, uint32_t camera_height);
int32_t board_ref_select_109(const uint8_t* mask, const uint8_t* confidence, uint32_t width,
                             uint32_t height, const uint32_t* point_pixels, uint32_t point_count,
                             const uint32_t* group_offsets, const uint32_t* group_members,
                             uint32_t member_count, uint32_t margin, uint32_t threshold,
                             uint8_t* point_state, uint8_t* selection);

/* A stand-in model image that meets the tensor contract for these sizes, in
 * its sample run mode, failing at fail_point (the stand-in's FailPoint, 0
 * none) from call fail_occurrence on, as fail_kind says, with fail_code.
 * Returns the image's size; 0, writing nothing, when capacity is smaller. */
uint32_t board_ref_model_image(uint32_t input_width, uint32_t input_height, uint32_t output_width,
                               uint32_t output_height, uint32_t fail_point, uint32_t fail_kind,
                               uint32_t fail_occurrence, int32_t fail_code, uint8_t* image,
                               uint32_t capacity);

/* The camera mask and confidence that a frame through such a model must
 * give, worked out with the references. Returns 0, or -1 if they refuse. */
int32_t board_ref_sample_frame(uint32_t input_width, uint32_t input_height, uint32_t output_width,
                               uint32_t output_height, const uint8_t* nv12, uint32_t nv12_size,
                               uint32_t camera_width, uint32_t camera_height, uint32_t row_stride,
                               uint8_t* camera_mask, uint8_t* camera_confidence);

#ifdef __cplusplus
}
#endif

#endif
