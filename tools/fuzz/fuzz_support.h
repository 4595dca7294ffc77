// Helpers shared by the fuzz targets: the memory drive an input becomes a
// file on, so that the readers run through the same DOS calls as in the
// programs with no host file system in the loop, and the check that stops a
// run on a result that is not defined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The drive letter of the memory drive (dos_memory.h) the targets use.
constexpr char FUZZ_DRIVE = 'M';

// Puts the bytes as file name (a path below the root, '\' separated) on the
// memory drive, replacing it; returns its DOS path.
std::string fuzz_memory_file(const std::string& name, const uint8_t* data, std::size_t size);

// The content of a file of the memory drive; empty when there is none.
std::string fuzz_memory_content(const std::string& dos_path);

// Stops the run when a reader left a handle or stream of the memory drive
// open.
void fuzz_require_all_closed();

// Stops the run with the reason when a result breaks its contract; the
// fuzzer then keeps the input as a crash.
void fuzz_require(bool ok, const char* what);

// A field of n bytes holds a NUL within its bytes.
bool fuzz_terminated(const char* field, std::size_t n);
