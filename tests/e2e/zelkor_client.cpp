// A host program of the library for end-to-end cases: runs library calls
// named on its command line, in order, in one process, so process-wide state
// (current reader, escape-code preference) carries from one call to the next.
//
//   verbose                  zelkor_set_verbose(1)
//   list                     every reader of zelkor_enum_init with its data list
//   data READER KEY          zelkor_enum_get_data
//   connect FLAG             zelkor_connect(FLAG), then zelkor_get_device
//   count                    zelkor_count_readers
//   select READER            zelkor_connect_reader
//   escape HEX               zelkor_escape on the current reader, 260-byte capacity
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zelkor.h"

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

static int parse_hex(const char *text, unsigned char *out, int capacity) {
  int count = 0;
  while (text[0] != '\0' && text[1] != '\0' && count < capacity) {
    int high = hex_value(text[0]), low = hex_value(text[1]);
    if (high < 0 || low < 0) return -1;
    out[count++] = (unsigned char)(high * 16 + low);
    text += 2;
  }
  return text[0] == '\0' ? count : -1;
}

static void list_readers(void) {
  zelkor_enum_handle handle = zelkor_enum_init();
  if (handle == NULL) {
    printf("list: no enumeration\n");
    return;
  }
  int count = zelkor_enum_count(handle);
  printf("list: %d reader(s)\n", count);
  char name[256];
  static char data[8192];
  for (int i = 0; i < count; i++) {
    if (!zelkor_enum_get_name(handle, i, name, sizeof name)) break;
    int listed = zelkor_enum_get_data_list(handle, name, data, sizeof data);
    printf("[%s] %d\n%s", name, listed, data);
  }
  zelkor_enum_cleanup(handle);
}

static void usage(void) {
  fprintf(stderr, "usage: zelkor_client (verbose | list | data READER KEY | connect FLAG | "
                  "count | select READER | escape HEX)...\n");
  exit(2);
}

int main(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    const char *verb = argv[i];
    if (strcmp(verb, "verbose") == 0) {
      zelkor_set_verbose(1);
    } else if (strcmp(verb, "list") == 0) {
      list_readers();
    } else if (strcmp(verb, "data") == 0 && i + 2 < argc) {
      zelkor_enum_handle handle = zelkor_enum_init();
      char value[512] = "(untouched)";
      int result = zelkor_enum_get_data(handle, argv[i + 1], argv[i + 2], value, sizeof value);
      printf("data %s: %d '%s'\n", argv[i + 2], result, value);
      zelkor_enum_cleanup(handle);
      i += 2;
    } else if (strcmp(verb, "connect") == 0 && i + 1 < argc) {
      int result = zelkor_connect(atoi(argv[++i]));
      char device[256] = "";
      int current = zelkor_get_device(device, sizeof device);
      printf("connect: %d, current %d '%s'\n", result, current, device);
    } else if (strcmp(verb, "count") == 0) {
      printf("count: %d\n", zelkor_count_readers());
    } else if (strcmp(verb, "select") == 0 && i + 1 < argc) {
      printf("select: %d\n", zelkor_connect_reader(argv[++i]));
    } else if (strcmp(verb, "escape") == 0 && i + 1 < argc) {
      unsigned char buffer[260];
      int length = parse_hex(argv[++i], buffer, sizeof buffer);
      if (length < 0) usage();
      uint32_t received = sizeof buffer;
      int result = zelkor_escape(buffer, length, buffer, &received);
      printf("escape: %d", result);
      if (result)
        for (uint32_t b = 0; b < received; b++) printf(" %02X", buffer[b]);
      printf("\n");
    } else {
      usage();
    }
  }
  return 0;
}
