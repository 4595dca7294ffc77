// Runs a program of the build as a child process (safely from any thread) in a directory, with extra
// environment items, standard input from a text, and standard output and
// error captured; optionally kills it with SIGKILL after a delay.
#pragma once

#include <string>
#include <vector>

struct ChildRun {
  int status;       // exit status; 128 + the signal when a signal ended it
  bool killed;      // the SIGKILL of kill_after_us ended it
  std::string out;  // standard output
  std::string err;  // standard error
};

// env items are NAME=value; DOS_FAULT is removed from the child's
// environment unless env sets it. kill_after_us < 0: never killed.
ChildRun run_child(const std::vector<std::string>& argv, const std::string& dir, const std::string& input,
                   const std::vector<std::string>& env, long kill_after_us = -1);

// Starts the child without waiting; returns its pid, or -1. Its output goes
// to /dev/null.
int start_child(const std::vector<std::string>& argv, const std::string& dir, const std::string& input,
                const std::vector<std::string>& env);

// Waits for a child of start_child; returns its status as ChildRun does.
int wait_child(int pid);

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
