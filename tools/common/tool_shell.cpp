/*
 * Shared start and end steps of a command-line tool: verbose switch from arguments, a title banner
 * with an underline, and a closing blank line before the exit code.
 */
#include "tool_shell.h"

#include <stdio.h>
#include <string.h>

#include "zelkor.h"

void tool_scan_verbose(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    const char *argument = argv[i];
    // Any argument starting "-v", such as "-vv", turns verbose on.
    if (argument != NULL && argument[0] == '-' && argument[1] == 'v') zelkor_set_verbose(1);
  }
}

void tool_banner(const char *name, const char *description) {
  static const char TITLE_PREFIX[] = "Norvane -- ";
  printf("%s%s\n", TITLE_PREFIX, name);
  // The underline matches the title's width: an 11-character prefix plus a 6-character name gives
  // 17 dashes.
  size_t dashes = strlen(TITLE_PREFIX) + strlen(name);
  for (size_t i = 0; i < dashes; i++) putchar('-');
  printf("\n");
  printf("%s\n\n", description);
  printf("Build : %s\n", __DATE__);
  printf("%s\n", ZELKOR_OWNERSHIP_NOTICE);
  printf("Go to %s for information and updates.\n", ZELKOR_WEB_ADDRESS);
  printf("\n\n");
}

int tool_exit_code(int code) {
  printf("\n");
  return code;
}
