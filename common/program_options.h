// The options every program of the system answers alike: --help, --version,
// and a wrong option.
//
// Only an argument that begins with "--" is an option, so that every CD base
// name, directory and file name that the programs take as an argument works
// as written (a base name "-A" is a name, not an option). An argument "--"
// alone ends the options: what follows it is taken as written, even when it
// begins with "--".
//
//   --help      the usage on standard output, exit status 0
//   --version   "NAME (cdorder) VERSION" on standard output, exit status 0
//   --other     "NAME: unknown option '--other'" and the usage on standard
//               error, exit status 2 (a program may accept options of its
//               own, which are left in place)
#pragma once

#include <initializer_list>

struct ProgramInfo {
  const char* name;   // the program's name, as in "volscribe"
  const char* usage;  // the usage text, ending in a newline
};

// What the program does after take_standard_options.
struct OptionsOutcome {
  bool done;   // true: the program ends now with `status`
  int status;  // 0 after --help and --version, 2 after a wrong option
};

// Looks at argv[1] to argv[*argc - 1]. Answers --help and --version, refuses
// an unknown option, and otherwise removes the first "--" from argv (setting
// *argc to the count left) so that the program reads its arguments as it did
// without options. Options in `own` (as written, or as "--name=value") are
// neither answered nor removed; the program reads them itself.
OptionsOutcome take_standard_options(int* argc, char** argv, const ProgramInfo& program,
                                     std::initializer_list<const char*> own = {});

// "NAME (cdorder) VERSION\n" on standard output.
void print_version(const char* name);

// The version of the build, from the project's version in CMake.
const char* program_version();
