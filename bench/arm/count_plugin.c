/* A QEMU TCG plugin (host shared object) that counts what a guest program
 * executes: instructions, through an inline counter per translation block,
 * and bytes loaded and stored, through a memory callback per access. At exit
 * it writes one line per block start address with the block's totals, which
 * scripts/run-arm-counts maps to symbols, and a line of grand totals.
 *
 *   qemu-arm -plugin ./libnail_count_plugin.so,out=counts.txt prog args
 *
 * Output (out=FILE, else QEMU's plugin log, stderr by default):
 *   total <instructions> <bytes loaded> <bytes stored>
 *   block <start address, hex> <instructions> <loaded> <stored>
 * Arguments: out=FILE; mem=off skips the memory callbacks (bytes read 0),
 * which makes long reference runs cheaper.
 *
 * Debian's qemu-user ships no plugin header, so the few declarations used
 * are written out below from QEMU's documented plugin API, version 1. */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---------------------------------------------------------------- the API */

typedef uint64_t qemu_plugin_id_t;
typedef uint32_t qemu_plugin_meminfo_t;
typedef struct qemu_info_t qemu_info_t; /* not looked at */
struct qemu_plugin_tb;
struct qemu_plugin_insn;

enum { kCallbackNoRegisters = 0 };
enum { kMemoryReadsAndWrites = 3 };
enum { kInlineAddU64 = 0 };

typedef void (*tb_translate_cb)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*mem_cb)(unsigned int vcpu, qemu_plugin_meminfo_t info, uint64_t vaddr, void* udata);
typedef void (*atexit_cb)(qemu_plugin_id_t id, void* udata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, tb_translate_cb cb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, int op, void* ptr,
                                              uint64_t imm);
void qemu_plugin_register_vcpu_mem_cb(struct qemu_plugin_insn* insn, mem_cb cb, int flags, int rw,
                                      void* udata);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, atexit_cb cb, void* udata);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb* tb);
struct qemu_plugin_insn* qemu_plugin_tb_get_insn(const struct qemu_plugin_tb* tb, size_t index);
unsigned int qemu_plugin_mem_size_shift(qemu_plugin_meminfo_t info);
int qemu_plugin_mem_is_store(qemu_plugin_meminfo_t info);
void qemu_plugin_outs(const char* text);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

/* ------------------------------------------------------------- the counts */

/* One translation of a block. A block translated again (after a flush, or
 * entered in another state) gets a record of its own; the output merges
 * records of the same start address. */
struct block {
  uint64_t vaddr;
  uint64_t insns;      /* instructions in the block */
  uint64_t executions; /* added to inline by the translated code */
  uint64_t loaded;
  uint64_t stored;
};

/* Records live in chunks that never move, since translated code holds
 * pointers into them. qemu-user runs the plugin's callbacks under its
 * translation lock for a single-threaded guest, which is all we run. */
enum { kChunkBlocks = 4096 };
struct chunk {
  struct chunk* next;
  size_t used;
  struct block blocks[kChunkBlocks];
};

struct counter {
  struct chunk* chunks;
  int count_memory;
  FILE* out;
};

static struct counter the_counter; /* one per loaded plugin, as QEMU expects */

static struct block* new_block(struct counter* c) {
  if (c->chunks == NULL || c->chunks->used == kChunkBlocks) {
    struct chunk* fresh = calloc(1, sizeof *fresh);
    if (fresh == NULL) {
      qemu_plugin_outs("count plugin: out of memory\n");
      abort();
    }
    fresh->next = c->chunks;
    c->chunks = fresh;
  }
  return &c->chunks->blocks[c->chunks->used++];
}

static void on_memory(unsigned int vcpu, qemu_plugin_meminfo_t info, uint64_t vaddr, void* udata) {
  (void)vcpu;
  (void)vaddr;
  struct block* b = udata;
  const uint64_t bytes = UINT64_C(1) << qemu_plugin_mem_size_shift(info);
  if (qemu_plugin_mem_is_store(info))
    b->stored += bytes;
  else
    b->loaded += bytes;
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  struct block* b = new_block(&the_counter);
  const size_t n = qemu_plugin_tb_n_insns(tb);
  b->vaddr = qemu_plugin_tb_vaddr(tb);
  b->insns = n;
  qemu_plugin_register_vcpu_tb_exec_inline(tb, kInlineAddU64, &b->executions, 1);
  if (the_counter.count_memory)
    for (size_t i = 0; i < n; ++i)
      qemu_plugin_register_vcpu_mem_cb(qemu_plugin_tb_get_insn(tb, i), on_memory,
                                       kCallbackNoRegisters, kMemoryReadsAndWrites, b);
}

static int by_address(const void* a, const void* b) {
  const struct block* x = *(struct block* const*)a;
  const struct block* y = *(struct block* const*)b;
  return x->vaddr < y->vaddr ? -1 : x->vaddr > y->vaddr;
}

static void emit(struct counter* c, const char* text) {
  if (c->out != NULL)
    fputs(text, c->out);
  else
    qemu_plugin_outs(text);
}

static void on_exit_guest(qemu_plugin_id_t id, void* udata) {
  (void)id;
  struct counter* c = udata;
  size_t records = 0;
  for (struct chunk* k = c->chunks; k != NULL; k = k->next) records += k->used;
  struct block** sorted = calloc(records ? records : 1, sizeof *sorted);
  if (sorted == NULL) {
    qemu_plugin_outs("count plugin: out of memory\n");
    return;
  }
  size_t n = 0;
  uint64_t insns = 0, loaded = 0, stored = 0;
  for (struct chunk* k = c->chunks; k != NULL; k = k->next)
    for (size_t i = 0; i < k->used; ++i) {
      struct block* b = &k->blocks[i];
      insns += b->insns * b->executions;
      loaded += b->loaded;
      stored += b->stored;
      if (b->executions != 0) sorted[n++] = b;
    }
  qsort(sorted, n, sizeof *sorted, by_address);
  char line[160];
  snprintf(line, sizeof line, "total %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", insns, loaded, stored);
  emit(c, line);
  for (size_t i = 0; i < n;) {
    const uint64_t vaddr = sorted[i]->vaddr;
    uint64_t bi = 0, bl = 0, bs = 0;
    for (; i < n && sorted[i]->vaddr == vaddr; ++i) {
      bi += sorted[i]->insns * sorted[i]->executions;
      bl += sorted[i]->loaded;
      bs += sorted[i]->stored;
    }
    snprintf(line, sizeof line, "block %" PRIx64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", vaddr,
             bi, bl, bs);
    emit(c, line);
  }
  free(sorted);
  if (c->out != NULL) fclose(c->out);
  c->out = NULL;
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id,
                                                               const qemu_info_t* info, int argc,
                                                               char** argv) {
  (void)info;
  struct counter* c = &the_counter;
  c->count_memory = 1;
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "out=", 4) == 0) {
      c->out = fopen(argv[i] + 4, "w");
      if (c->out == NULL) {
        qemu_plugin_outs("count plugin: cannot write the out= file\n");
        return -1;
      }
    } else if (strcmp(argv[i], "mem=off") == 0) {
      c->count_memory = 0;
    } else if (strcmp(argv[i], "mem=on") != 0) {
      qemu_plugin_outs("count plugin: arguments are out=FILE and mem=on|off\n");
      return -1;
    }
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, on_exit_guest, c);
  return 0;
}
