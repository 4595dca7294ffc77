// Linked into a program of the system beside its own main, this reports the
// program's DOS calls when it ends (by returning from main or through exit):
// one line on standard error,
//   dos calls: read R write W seek S commit C open O
// The fault-injection tests take from it how many calls of each kind a run
// makes, so that they can make each one of them fail in turn.
#include <cstdio>
#include <cstdlib>

#include "platform/dos/dos_file.h"

namespace {

void report_counts() {
  std::fprintf(stderr, "dos calls: read %ld write %ld seek %ld commit %ld open %ld\n",
               dos_call_count(DosOp::Read), dos_call_count(DosOp::Write), dos_call_count(DosOp::Seek),
               dos_call_count(DosOp::Commit), dos_call_count(DosOp::Open));
}

// Registered before main runs, so the report comes after everything the
// program itself does at its end.
const int registered = std::atexit(report_counts);

}  // namespace
