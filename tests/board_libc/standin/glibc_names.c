/* What Debian's libstdc++.a, built for glibc, takes from glibc beyond what
 * uClibc-ng has. Inside the test libraries only (hidden), never exported. */
#include <stddef.h>
#include <stdlib.h>

#define HIDDEN __attribute__((visibility("hidden")))

/* 0: libstdc++ takes the thread-safe paths (reference counts, guards). */
HIDDEN char __libc_single_threaded = 0;

/* The messages of std::logic_error and the like, untranslated. */
HIDDEN char* gettext(const char* message) { return (char*)message; }

/* std::random_device, which neither library uses: no entropy source. */
HIDDEN int getentropy(void* buffer, size_t length) {
  (void)buffer;
  (void)length;
  return -1;
}
HIDDEN unsigned int arc4random(void) { abort(); }

/* thread_local objects with destructors (the runtime's per-thread cause of
 * a refused rknn_init) register them here. The checks run on one thread,
 * whose objects live until the process ends: nothing to register. */
HIDDEN int __cxa_thread_atexit_impl(void (*destructor)(void*), void* object, void* dso) {
  (void)destructor;
  (void)object;
  (void)dso;
  return 0;
}
