// Running the system's programs from a test, as child processes.
//
// run_program runs one to its end: standard input from a text, standard
// output and error captured, optionally killed after a delay. start_program
// starts one to talk to: pipes on its three standard streams, in a process
// group of its own, so that kill_program ends it with everything it started.
// start_quiet starts one whose output nobody reads.
//
// Every child runs in the directory it is given, with the test's environment
// changed by env: an item "NAME=value" sets NAME, an item "-NAME" removes it.
// DOS_FAULT (platform/dos/dos_fault.h) is never passed on from the test's own
// environment: a child fails DOS calls only when env asks for it. Each child
// is made ready before fork, so that starting one from a thread of a test
// with several threads is safe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// How a child ended and what it wrote.
struct ProgramRun {
  int status = -1;      // exit status; 128 + the signal when a signal ended it
  bool killed = false;  // the SIGKILL of RunOptions::kill_after_us ended it
  std::string out;      // standard output
  std::string err;      // standard error
};

struct RunOptions {
  long kill_after_us = -1;     // SIGKILL after this long; never when negative
  bool output_in_dir = false;  // standard output and error go to dir/.stdout
                               // and dir/.stderr while it runs, for a test
                               // that watches them (removed afterwards)
  long file_size_limit = -1;   // RLIMIT_FSIZE of the child in bytes (its
                               // standard output and error included); none
                               // when negative
};

// {program, args...}
std::vector<std::string> program_argv(const std::string& program, const std::vector<std::string>& args);

// Runs argv[0] (a path) with the arguments to its end.
ProgramRun run_program(const std::vector<std::string>& argv, const std::string& dir, const std::string& input,
                       const std::vector<std::string>& env = {}, const RunOptions& options = {});

// A child started to be talked to. Its output is collected into out and err
// by wait_for_output and finish_program.
struct Child {
  pid_t pid = -1;
  int in = -1;   // the child's standard input
  int out_fd = -1;
  int err_fd = -1;
  std::string out;
  std::string err;
  int status = -1;  // after finish_program: as ProgramRun::status
};

Child start_program(const std::vector<std::string>& argv, const std::string& dir,
                    const std::vector<std::string>& env = {});
void send_input(Child& c, const std::string& text);
void close_input(Child& c);
// Collects standard output until it holds needle; false when that has not
// happened within timeout_ms or the output ended.
bool wait_for_output(Child& c, const std::string& needle, int timeout_ms);
// Closes the input, reads both outputs until they close, and reaps the child.
void finish_program(Child& c);
// Ends the child and everything it started (its process group) at once.
void kill_program(Child& c);

// Starts a child with standard input from a text and its output thrown
// away; returns its pid, or -1. wait_program reaps it and gives its status
// as ProgramRun::status.
pid_t start_quiet(const std::vector<std::string>& argv, const std::string& dir, const std::string& input,
                  const std::vector<std::string>& env = {});
int wait_program(pid_t pid);
