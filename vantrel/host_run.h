// Starting a task on the node and serving it until it ends.
#pragma once

#include "vantrel/host.h"

// Creates the region and the channel, sets up the kernel's tables, starts
// argv[0] (searched on PATH) with VANTREL_LINK in its environment and
// standard input from /dev/null (the node's keyboard belongs to the BBS),
// and serves its calls: each line on the host's standard input becomes one
// console input message, its end the end message. Returns the task's exit
// status (128 + signal when a signal ended it), or 1 when it could not start.
int host_run(HostOptions options, char* const argv[]);
