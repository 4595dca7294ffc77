#include "btree/tests/test_util.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/dos/dos_file.h"

namespace fs = std::filesystem;

namespace {
fs::path scratch_dir() {
  // The initialiser runs once, so later calls do not wipe files already handed out.
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("btree-tests-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
  }();
  return dir;
}
}  // namespace

std::string scratch_path(const std::string& name) {
  const fs::path p = scratch_dir() / name;
  fs::remove(p);
  return p.string();
}

std::vector<unsigned char> read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<int32_t> pool_blocks(const BufferPool* pool) {
  std::vector<int32_t> v;
  for_each_buffer(pool, [&v](const BlockBuffer& b) { v.push_back(b.block_number); });
  return v;
}

void reset_library() {
  // Injected faults are cleared first, or they could make the flush in cbexit fail.
  dos_fault_reset();
  if (cb_pool != nullptr && cbexit() != 1) {
    // A test left a handle whose flush cannot succeed: drop what is left.
    while (tree_list != nullptr) {
      // Fetched before free_tree, which ends the handle's life. With two handles on one record the
      // count goes from 2 to 1 to 0, and the file is closed only at 0.
      ControlRecord* rec = tree_list->control;
      free_tree(tree_list);
      if (--rec->open_count <= 0) {
        lru_close(rec->file);
        free_control_record(rec);
      }
    }
    pool_destroy(cb_pool);
    cb_pool = nullptr;
    cb_bufsize = cb_bufcnt = 0;
  }
  cb_function = cb_context = cb_error = 0;
}
