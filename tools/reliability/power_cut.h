// Replaying a power-loss journal (power_journal_format.h) to what a power
// cut at a chosen point leaves on the disk, under strict rules:
//   - a file's data survives only up to its last commit (fsync); of what was
//     written after it, any prefix of the writes may survive, the last one
//     possibly torn part way;
//   - a create, rename, unlink or mkdir survives only when its directory was
//     committed after it; of those after the directory's last commit, any
//     prefix (in the directory's own order) may survive, each directory
//     independently of the others (a rename belongs to the directory of its
//     new name).
// What survives is chosen for names and for data apart: exactly what was
// committed, everything, or a prefix drawn from the generator for each
// directory and each file (and the tear of a file's last surviving write).
// Keeping the names and losing the data (or the other way round) is what a
// disk that writes back out of order does at its worst.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tools/reliability/power_journal_format.h"

// A directory tree as the disk holds it: files by absolute host path, with
// their inode numbers (for the records that name a file by its inode), and
// the directories.
struct DiskTree {
  std::map<std::string, std::string> files;
  std::map<std::string, uint64_t> inode_of;
  std::set<std::string> dirs;
};

// Everything under root (root included as a directory). Symbolic links are
// not followed.
DiskTree snapshot_tree(const std::string& root);

// Reads every record; false, with the reason, on a record that is cut short.
bool read_journal(const std::string& path, std::vector<JournalRecord>* out, std::string* error);

// The indexes of the records that commit something (file or directory).
std::vector<std::size_t> commit_points(const std::vector<JournalRecord>& records);

enum class Survives { Committed, Everything, Drawn };

struct CutMode {
  Survives names;
  Survives data;
};

// The tree that a cut after the first `cut` records leaves, starting from
// before. False, with the reason, when a record cannot be followed (a change
// the journal could not see, a write to a file it never met).
bool cut_tree(const DiskTree& before, const std::vector<JournalRecord>& records, std::size_t cut, CutMode mode,
              std::mt19937* random, DiskTree* after, std::string* error);

// Writes tree under new_root: every path below old_root is moved there.
// Returns false when a file cannot be written.
bool write_tree(const DiskTree& tree, const std::string& old_root, const std::string& new_root);
