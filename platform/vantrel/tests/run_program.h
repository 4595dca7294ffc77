// Running a program for an end-to-end test: standard input from a string,
// standard output and error captured, in a directory of the test's own.
#pragma once

#include <string>
#include <vector>

struct RunResult {
  int status;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// A fresh empty directory under the system's temporary directory.
std::string make_test_dir();

// Runs argv[0] with the arguments in dir, feeding it input; env entries
// ("NAME=value") are added to its environment, and "-NAME" removes one.
RunResult run_program(const std::vector<std::string>& argv, const std::string& input, const std::string& dir,
                      const std::vector<std::string>& env = {});

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
