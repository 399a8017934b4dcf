/* fitpick.h on its own: the named sizes declare a host's table and output. */
#include "fitpick.h"

int main(void) {
  uint32_t offsets[NAIL_GROUP_OFFSET_COUNT];
  uint8_t selection[NAIL_SELECTION_BYTES];
  offsets[0] = 0;
  selection[0] = NAIL_POINT_NOT_JUDGED;
  return (int)(offsets[0] + selection[0]) +
         (NAIL_GROUP_COUNT + 1 == NAIL_GROUP_OFFSET_COUNT ? 0 : 1);
}
