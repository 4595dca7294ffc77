// Runs a program of the build in a directory, with given standard input and
// environment, and captures its standard output and error.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct ProgramRun {
  int status;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

inline std::string file_text(const std::filesystem::path& file) {
  std::ifstream got(file, std::ios::binary);
  std::ostringstream text;
  text << got.rdbuf();
  return text.str();
}

// env holds NAME=value items. Standard error goes to dir/.stderr while the
// program runs, so that a test can watch it.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::filesystem::path& dir, const std::string& input,
                              const std::vector<std::string>& env = {}) {
  const std::filesystem::path in = dir / ".stdin", out = dir / ".stdout", err = dir / ".stderr";
  std::ofstream(in, std::ios::binary) << input;
  // Appended, not added: GCC 12 at -O3 falsely reports -Wrestrict for "text" + temporary.
  std::string command = std::string("cd ").append(shell_quote(dir.string())) + " && env";
  for (const std::string& e : env) command.append(" ").append(shell_quote(e));
  command.append(" ").append(shell_quote(program));
  for (const std::string& a : args) command.append(" ").append(shell_quote(a));
  command += " < " + shell_quote(in.string()) + " > " + shell_quote(out.string()) + " 2> " +
             shell_quote(err.string());
  const int raw = std::system(command.c_str());
  ProgramRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, file_text(out), file_text(err)};
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

// Writes bytes to dir/relative, making the directories on the way, and sets
// the file's modification time when mtime is not negative.
inline void put_file(const std::filesystem::path& dir, const std::string& relative,
                     const std::string& bytes, long mtime = -1) {
  const std::filesystem::path file = dir / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
  if (mtime >= 0) {
    const struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
    utimes(file.c_str(), times);
  }
}
