// Helpers shared by the USB enumeration and CCID binding tests.
#ifndef ZELKOR_TESTS_TEST_USB_SUPPORT_H
#define ZELKOR_TESTS_TEST_USB_SUPPORT_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "zelkor.h"

// The device suites only make sense inside the made-up device tree that
// umockdev-run gives libudev; outside it they would read this machine's bus.
#define REQUIRE_UMOCKDEV(fixture)                                                       \
  do {                                                                                  \
    if (getenv("UMOCKDEV_DIR") == NULL)                                                 \
      GTEST_SKIP() << "run under: umockdev-run -d tests/fixtures/" fixture " -- <test>"; \
  } while (0)

// Everything written to standard output (file descriptor 1) while `body` runs.
inline std::string capture_stdout(const std::function<void()> &body) {
  fflush(stdout);
  FILE *sink = tmpfile();
  if (sink == NULL) {
    ADD_FAILURE() << "tmpfile failed";
    return "";
  }
  int saved = dup(1);
  dup2(fileno(sink), 1);
  body();
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string text;
  rewind(sink);
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, sink)) > 0) text.append(chunk, got);
  fclose(sink);
  return text;
}

// Section name of device `index`, "" when there is none.
inline std::string usb_name(zelkor_enum_handle handle, int index) {
  char name[256] = "";
  if (!zelkor_usb_enum_get_name(handle, index, name, (int)sizeof name)) return "";
  return name;
}

// Every device of the snapshot as "[name]\n" followed by its data list.
inline std::string usb_snapshot(zelkor_enum_handle handle) {
  std::string text;
  int count = zelkor_usb_enum_count(handle);
  for (int index = 0; index < count; index++) {
    std::string name = usb_name(handle, index);
    char list[8192] = "";
    zelkor_usb_enum_get_data_list(handle, name.c_str(), list, (int)sizeof list);
    text += "[" + name + "]\n" + list;
  }
  return text;
}

#endif
