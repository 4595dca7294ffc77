// Helpers shared by the fuzz targets: a scratch directory of the process's
// own for the files an input becomes, and the check that stops a run on a
// result that is not defined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The process's scratch directory (made on first use, removed at exit);
// absolute, so it serves as a DOS path as well as a host path.
const std::string& fuzz_dir();

// Writes the bytes to name in the scratch directory, replacing it; returns
// the file's path. Aborts when the file cannot be written.
std::string fuzz_write_file(const std::string& name, const uint8_t* data, std::size_t size);

// The whole content of a host file; empty when it cannot be read.
std::string fuzz_read_file(const std::string& path);

// Stops the run with the reason when a result breaks its contract; the
// fuzzer then keeps the input as a crash.
void fuzz_require(bool ok, const char* what);

// A field of n bytes holds a NUL within its bytes.
bool fuzz_terminated(const char* field, std::size_t n);
