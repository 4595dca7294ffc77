// What /proc tells the reliability tests about the processes they start:
// a file of /proc read whole, the task a BBS host started, and whether a
// process has ended.
#pragma once

#include <string>

// A file of /proc (such as "/proc/<pid>/stat"), read with plain calls; ""
// when it cannot be read. A process that ends while its file is read makes
// the read fail, which a C++ stream would throw for.
std::string read_proc_file(const std::string& path);

// The pid of a child of pid (the BBS host's task), or -1 when none appears
// within wait_ms.
int child_of(int pid, int wait_ms);

// Waits until the process pid has ended (gone, or a zombie no one reaped);
// false when it still runs after wait_ms.
bool wait_gone(int pid, int wait_ms);
