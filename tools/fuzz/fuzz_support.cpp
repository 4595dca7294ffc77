#include "tools/fuzz/fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/dos/dos_memory.h"

namespace {

std::string make_dir() {
  struct stat st;
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  if ((tmp == nullptr || *tmp == '\0') && ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) base = "/dev/shm";
  std::string pattern = base + "/cdfuzz.XXXXXX";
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

std::string fuzz_memory_file(const std::string& name, const uint8_t* data, std::size_t size) {
  static const bool mounted = (dos_memory_drive(FUZZ_DRIVE, true), true);
  (void)mounted;
  const std::string path = std::string(1, FUZZ_DRIVE) + ":\\" + name;
  fuzz_require(dos_memory_put(path.c_str(), data, size), "memory file cannot be made");
  return path;
}

std::string fuzz_memory_content(const std::string& dos_path) {
  std::string bytes;
  dos_memory_get(dos_path.c_str(), &bytes);
  return bytes;
}

void fuzz_require_all_closed() { fuzz_require(dos_memory_open_handles() == 0, "a handle or stream left open"); }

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

void fuzz_require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz: contract broken: %s\n", what);
  std::abort();
}

bool fuzz_terminated(const char* field, std::size_t n) { return std::memchr(field, '\0', n) != nullptr; }
