// Helpers shared by the engine's tests: scratch files and pool inspection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "btree/tree_internal.h"

// A fresh path in a per-process scratch directory; the directory is emptied
// when the program starts.
std::string scratch_path(const std::string& name);

std::vector<unsigned char> read_file_bytes(const std::string& path);
void write_file_bytes(const std::string& path, const std::vector<unsigned char>& bytes);

// Blocks held by the pool, from the least to the most recently used end.
std::vector<int32_t> pool_blocks(const BufferPool* pool);

// Tears the library down between tests, whatever state a test left.
void reset_library();
