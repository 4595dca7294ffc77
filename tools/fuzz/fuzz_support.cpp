/*
 * Places an input on a memory drive as a file and ends the process when a check fails; the helpers
 * that can fail report through fuzz_require.
 */
#include "tools/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos_memory.h"

std::string fuzz_memory_file(const std::string& name, const uint8_t* data, std::size_t size) {
  // The static initialiser mounts the drive on the first call only; the comma expression drops the
  // mount's result and yields true.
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

void fuzz_require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz: contract broken: %s\n", what);
  std::abort();
}

bool fuzz_terminated(const char* field, std::size_t n) { return std::memchr(field, '\0', n) != nullptr; }
