// A scratch directory for one test, and reading and writing whole files.
//
// ScratchDir makes a fresh directory under $TMPDIR (or /tmp) and removes it
// with everything in it when it goes. Paths are host paths; relative ones
// are taken inside the directory.
#pragma once

#include <filesystem>
#include <string>

// The bytes of a file; "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Writes the bytes exactly as given, replacing the file, and makes the
// directories on the way; sets the file's modification time (seconds since
// 1970) when mtime is not negative.
void write_file(const std::filesystem::path& path, const std::string& bytes, long mtime = -1);
bool file_exists(const std::filesystem::path& path);

class ScratchDir {
 public:
  // The directory's name starts with prefix; aborts when none can be made.
  explicit ScratchDir(const std::string& prefix = "cdorder-test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return root_; }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  // Makes the directory (and those on the way) inside this one.
  void mkdir(const std::string& relative) const;
  // Writes a file inside this directory and returns its path.
  std::string write(const std::string& relative, const std::string& bytes) const;
  std::string read(const std::string& relative) const { return read_file(path(relative)); }

  // Makes this the current directory until it goes (for code that keeps its
  // files in the current directory).
  void enter();

 private:
  std::string root_;
  std::filesystem::path entered_from_;
};
