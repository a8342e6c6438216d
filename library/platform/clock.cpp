/*
 * Sleeps the given number of milliseconds with nanosleep, resuming with the time left whenever a
 * signal interrupts it.
 */
#include "platform/clock.h"

#include <errno.h>
#include <time.h>

void platform_sleep_ms(unsigned int milliseconds) {
  struct timespec left;
  left.tv_sec = milliseconds / 1000;
  left.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
