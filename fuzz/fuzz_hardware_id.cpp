// zelkor_hardware_vid and zelkor_hardware_pid on arbitrary text, in a heap
// block that ends right after the text's NUL so a read past it is caught;
// and the identifiers of every hardware identifier the USB source writes
// ("USB\VID_%04X&PID_%04X&REV_%04X") read back as written.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_check.h"
#include "zelkor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char *text = (char *)malloc(size + 1);
  memcpy(text, data, size);
  text[size] = '\0';
  zelkor_hardware_vid(text);
  zelkor_hardware_pid(text);
  free(text);

  if (size >= 6) {
    unsigned vid = (unsigned)data[0] << 8 | data[1];
    unsigned pid = (unsigned)data[2] << 8 | data[3];
    unsigned revision = (unsigned)data[4] << 8 | data[5];
    char id[64];
    const char *format = size % 2 == 0 ? "USB\\VID_%04X&PID_%04X&REV_%04X"
                                       : "usb\\vid_%04x&pid_%04x&rev_%04x";
    snprintf(id, sizeof id, format, vid, pid, revision);
    FUZZ_CHECK(zelkor_hardware_vid(id) == vid && zelkor_hardware_pid(id) == pid,
               "%s gave %04X/%04X", id, zelkor_hardware_vid(id), zelkor_hardware_pid(id));
  }
  return 0;
}
