/*
 * Ties a uniquely named directory to an object's lifetime: the constructor creates it, the helpers
 * work on paths below it, and the destructor steps out of it and deletes it.
 */
#include "testsupport/scratch_dir.h"

#include <stdlib.h>
#include <sys/time.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes, long mtime) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) fs::create_directories(parent);
  {
    // The inner block closes the stream before utimes runs; a later flush would set the time to
    // now again.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  if (mtime >= 0) {
    const struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
    utimes(path.c_str(), times);
  }
}

bool file_exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

ScratchDir::ScratchDir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X's in pattern itself, so afterwards pattern holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  root_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Go back first, so that the process is not left standing in a deleted directory.
  if (!entered_from_.empty()) fs::current_path(entered_from_, ignored);
  fs::remove_all(root_, ignored);
}

void ScratchDir::mkdir(const std::string& relative) const { fs::create_directories(path(relative)); }

std::string ScratchDir::write(const std::string& relative, const std::string& bytes) const {
  const std::string file = path(relative);
  write_file(file, bytes);
  return file;
}

void ScratchDir::enter() {
  // Only the first call records where to return; a second would record the scratch directory
  // itself.
  if (entered_from_.empty()) entered_from_ = fs::current_path();
  fs::current_path(root_);
}
