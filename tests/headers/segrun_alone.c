/* segrun.h on its own, as the first include of a host's file. */
#include "segrun.h"

int main(void) {
  NailSession* session = 0;
  nail_session_close(&session);
  return SEGRUN_VERSION_MAJOR > 0 ? 0 : 1;
}
