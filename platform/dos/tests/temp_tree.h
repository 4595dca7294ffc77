// A scratch directory for one test, removed with everything in it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Owns its directory from construction to destruction; relative names given to the methods are
// taken from root.
struct TempTree {
  std::string root;

  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dostest-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
  }
  ~TempTree() {
    std::error_code ec;
    // The error code form does not throw for a failed removal, which in a destructor would end the
    // program.
    std::filesystem::remove_all(root, ec);
  }
  // A copy would remove the directory while the other object still used it.
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  std::string path(const std::string& rel) const { return root + "/" + rel; }

  void mkdir(const std::string& rel) const { std::filesystem::create_directories(path(rel)); }

  void write(const std::string& rel, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    std::ofstream out(path(rel), std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  std::string read(const std::string& rel) const {
    std::ifstream in(path(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};
