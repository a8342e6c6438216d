// Millisecond sleep for the connection retries; the unit tests replace it.
#ifndef ZELKOR_PLATFORM_CLOCK_H
#define ZELKOR_PLATFORM_CLOCK_H

void platform_sleep_ms(unsigned int milliseconds);

#endif
