// Opening and closing of both tools: verbose switch, banner, exit code.
#ifndef TOOL_SHELL_H
#define TOOL_SHELL_H

// Turns the library's verbose flag on once for every "-v..." argument.
void tool_scan_verbose(int argc, char **argv);

// Prints the banner naming the tool.
void tool_banner(const char *name, const char *description);

// Prints the closing empty line and hands the exit code back.
int tool_exit_code(int code);

#endif
