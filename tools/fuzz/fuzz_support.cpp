#include "tools/fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string make_dir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/cdfuzz.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return pattern;
}

struct ScratchDir {
  std::string path = make_dir();
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::string& fuzz_dir() {
  static ScratchDir dir;
  return dir.path;
}

std::string fuzz_write_file(const std::string& name, const uint8_t* data, std::size_t size) {
  const std::string path = fuzz_dir() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  fuzz_require(f != nullptr, "scratch file cannot be created");
  const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
  fuzz_require(std::fclose(f) == 0 && written, "scratch file cannot be written");
  return path;
}

std::string fuzz_read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void fuzz_require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz: contract broken: %s\n", what);
  std::abort();
}

bool fuzz_terminated(const char* field, std::size_t n) { return std::memchr(field, '\0', n) != nullptr; }
