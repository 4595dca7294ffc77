// The catalogue builder's run: banner, cdrom.cfg from the current directory,
// the buffer pool, then one CD (named by the one argument) or every
// configured CD, each after the operator has inserted the disc and pressed
// Enter on standard input.
//
// Exit status: 0 after a run in which every CD was built and cbexit
// succeeded; 1 after every stop that reports a failure (no cdrom.cfg,
// cbinit failed, an area list, .dat or listing that cannot be opened, read
// or written, a drive without mapping, end of input at a disc prompt, a
// cdrom.cfg that names no CD), after a run in which a CD's new catalogue
// could not be made or put in place, and after a failed cbexit.
#pragma once

#include "volscribe/process_cd.h"

constexpr const char* VOLSCRIBE_VERSION = "2.5";
constexpr const char* VOLSCRIBE_DATE = "Oct 16 1994";

// output says whether the transcript is written and the progress line shown.
int volscribe_run(int argc, char** argv, const BuildOutput& output = {});
