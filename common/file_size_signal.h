// Writes past a file-size limit as the write failures they are.
//
// Under a file-size limit (RLIMIT_FSIZE, as `ulimit -f` or `prlimit --fsize`
// set it) a write that would pass the limit raises SIGXFSZ, which ends the
// program on the spot and without a word: halfway through a copy, a queue
// or a catalogue, past every path that would have cleaned up. With the
// signal ignored the same write fails with EFBIG ("File too large"), and the
// program handles it as it handles a full disk. Every program calls this
// first thing in main; the setting passes on to the programs it starts.
#pragma once

#include <signal.h>

inline void ignore_file_size_signal() { signal(SIGXFSZ, SIG_IGN); }
