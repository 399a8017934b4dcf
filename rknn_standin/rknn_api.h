/* NPU runtime interface: the part of the platform's C API that libsegrun
 * calls, with the platform's record layouts, so that code built against this
 * header also runs against the platform's librknnmrt.so. A board build uses
 * the platform's own header instead, found by include path alone.
 *
 * Every function returns 0 on success and a negative code on failure, except
 * rknn_create_mem, which returns null on failure. */
#ifndef RKNN_API_H
#define RKNN_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A context is a number, 0 meaning none; its width follows the platform. */
#if defined(__arm__)
typedef uint32_t rknn_context;
#else
typedef uint64_t rknn_context;
#endif

typedef enum {
  RKNN_QUERY_IN_OUT_NUM = 0,
  RKNN_QUERY_NATIVE_INPUT_ATTR = 8,
  RKNN_QUERY_NATIVE_NHWC_OUTPUT_ATTR = 11
} rknn_query_cmd;

typedef enum { RKNN_TENSOR_NHWC = 1 } rknn_tensor_format;

typedef enum { RKNN_TENSOR_INT8 = 2, RKNN_TENSOR_UINT8 = 3 } rknn_tensor_type;

typedef enum { RKNN_TENSOR_QNT_AFFINE_ASYMMETRIC = 2 } rknn_tensor_qnt_type;

/* Filled by RKNN_QUERY_IN_OUT_NUM. */
typedef struct {
  uint32_t n_input;
  uint32_t n_output;
} rknn_input_output_num;

/* One tensor's description. The attribute queries read `index` to choose
 * the tensor and fill in the rest; rknn_set_io_mem takes the record of the
 * tensor that a memory serves. */
typedef struct {
  uint32_t index;
  uint32_t n_dims;
  uint32_t dims[16];
  char name[256];
  uint32_t n_elems;
  uint32_t size;
  rknn_tensor_format fmt;
  rknn_tensor_type type;
  rknn_tensor_qnt_type qnt_type;
  int8_t fl;
  int32_t zp;
  float scale;
  uint32_t w_stride;
  uint32_t size_with_stride;
  uint8_t pass_through;
  uint32_t h_stride;
} rknn_tensor_attr;

/* Tensor memory handed out by rknn_create_mem: `size` usable bytes at
 * `virt_addr`, readable and writable by the CPU. */
typedef struct {
  void* virt_addr;
  uint64_t phys_addr;
  int32_t fd;
  int32_t offset;
  uint32_t size;
  uint32_t flags;
  void* priv_data;
} rknn_tensor_mem;

/* Extension records; callers here always pass null. */
typedef struct rknn_init_extend rknn_init_extend;
typedef struct rknn_run_extend rknn_run_extend;

int rknn_init(rknn_context* context, void* model, uint32_t size, uint32_t flag,
              rknn_init_extend* extend);
int rknn_query(rknn_context context, rknn_query_cmd cmd, void* info, uint32_t size);
rknn_tensor_mem* rknn_create_mem(rknn_context context, uint32_t size);
int rknn_set_io_mem(rknn_context context, rknn_tensor_mem* mem, rknn_tensor_attr* attr);
int rknn_run(rknn_context context, rknn_run_extend* extend);
int rknn_destroy_mem(rknn_context context, rknn_tensor_mem* mem);
int rknn_destroy(rknn_context context);

#ifdef __cplusplus
}
#endif

#endif
