// The power-loss journal: what every program of a power-loss test did to
// the files under the test's root, in the order it happened, as the loaded
// journal library (power_journal.cpp) writes it and power_cut reads it.
//
// Each record is one write to the journal file (opened for appending), so
// the records of several processes interleave whole. Layout, little-endian:
//   u32 length of the whole record    u8 op
//   u64 inode                         u64 offset (or new length)
//   u16 n1, n1 bytes of path 1        u16 n2, n2 bytes of path 2
//   u32 n3, n3 bytes of data
// Paths are absolute host paths without "." or ".." components.
#pragma once

#include <cstdint>
#include <string>

enum class JournalOp : uint8_t {
  Create = 1,       // path 1 made as a new file, inode
  Write = 2,        // data written to inode at offset
  Truncate = 3,     // inode's length set to offset
  FileSync = 4,     // inode's data committed (fsync or fdatasync)
  DirSync = 5,      // directory path 1 committed
  Rename = 6,       // path 1 renamed to path 2, replacing it
  Unlink = 7,       // path 1 removed
  MakeDir = 8,      // directory path 1 made
  Unjournaled = 9,  // path 1 changed in a way the journal cannot follow
};

struct JournalRecord {
  JournalOp op;
  uint64_t inode;
  uint64_t offset;
  std::string path;
  std::string path2;
  std::string data;
};

constexpr std::size_t JOURNAL_HEADER_SIZE = 4 + 1 + 8 + 8;

// The environment of a program whose changes are journaled.
constexpr const char* JOURNAL_FILE_VARIABLE = "POWER_JOURNAL";
constexpr const char* JOURNAL_ROOT_VARIABLE = "POWER_JOURNAL_ROOT";
