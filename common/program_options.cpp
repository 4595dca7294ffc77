/*
 * One pass over argv ends at the first argument that settles the outcome: a standard option, an
 * unknown one, or "--". Plain names and the caller's own options are stepped over, and argv
 * changes only once "--" was met.
 */
#include "common/program_options.h"

#include <cstdio>
#include <cstring>

namespace {

bool begins_option(const char* arg) { return std::strncmp(arg, "--", 2) == 0; }

// An own option as written, or with its value joined by "=".
bool is_own(const char* arg, std::initializer_list<const char*> own) {
  for (const char* o : own) {
    const std::size_t n = std::strlen(o);
    // The name must be followed by its end or "=": with "--list" as an own option, "--list=FILE"
    // matches but "--listing" does not.
    if (std::strncmp(arg, o, n) == 0 && (arg[n] == '\0' || arg[n] == '=')) return true;
  }
  return false;
}

}  // namespace

const char* program_version() { return CDORDER_VERSION; }

void print_version(const char* name) {
  std::printf("%s (%s) %s\n", name, CDORDER_PACKAGE, CDORDER_VERSION);
}

OptionsOutcome take_standard_options(int* argc, char** argv, const ProgramInfo& program,
                                     std::initializer_list<const char*> own) {
  // Stays -1 when no "--" is met; a found index is at least 1.
  int end_of_options = -1;
  for (int i = 1; i < *argc; ++i) {
    const char* arg = argv[i];
    if (!begins_option(arg) || is_own(arg, own)) continue;
    if (std::strcmp(arg, "--") == 0) {
      end_of_options = i;
      break;
    }
    if (std::strcmp(arg, "--help") == 0) {
      std::fputs(program.usage, stdout);
      return {true, 0};
    }
    if (std::strcmp(arg, "--version") == 0) {
      print_version(program.name);
      return {true, 0};
    }
    std::fprintf(stderr, "%s: unknown option '%s'\n", program.name, arg);
    std::fputs(program.usage, stderr);
    return {true, 2};
  }
  if (end_of_options > 0) {
    // Shift the arguments after "--" down over it; argv[argc] stays null.
    for (int i = end_of_options; i < *argc; ++i) argv[i] = argv[i + 1];
    // With prog, A, --, B the count goes from 4 to 3.
    --*argc;
  }
  return {false, 0};
}
