/*
 * Works out what a power cut would leave of a directory tree, from a snapshot of the tree and the
 * journal of the changes made to it since. The replay has two stages: the records up to the cut
 * are gathered into a history for each file and each directory, with a mark at the last commit;
 * then the mode settles how much of each history is kept, the names are rebuilt from it, and the
 * contents are filled in for the names that remain. Paths are matched as text, so snapshot and
 * journal must spell them alike.
 */
#include "tools/reliability/power_cut.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The lowest byte comes first, as the journal's put() writes it: the bytes 2C 01 give 0x2C + 0x01
// * 256 = 300. The caller checks the bounds. The cast through unsigned char keeps a byte of 0x80
// or more from spreading its sign over the upper bits.
uint64_t get(const std::string& b, std::size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)])) << (8 * i);
  return v;
}

// Gives the key under which a name's changes are counted: "/r/a" belongs to "/r", and "/a" to "/".
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// A file as the cut sees it: its content when the journal began, and the
// writes and truncations since, of which the first `committed` are durable.
struct FileModel {
  std::string base;
  struct Change {
    bool truncate;
    uint64_t offset;
    std::string data;
  };
  std::vector<Change> changes;
  std::size_t committed = 0;
};

// A change to a name, not to a file's bytes. The changes of all directories share one list in
// journal order; in_dir is what tells whether a change's own directory keeps it.
struct EntryChange {
  JournalOp op;
  std::string path;
  std::string path2;
  int file = -1;  // Create: the new file
  std::size_t in_dir = 0;  // its place in its directory's own order
};

struct DirModel {
  std::size_t changes = 0;
  std::size_t committed = 0;
};

// Both ends can be drawn, and low must not pass high. A commit mark passed as low keeps to this,
// since it is a former value of the count passed as high.
std::size_t draw(std::mt19937* random, std::size_t low, std::size_t high) {
  return std::uniform_int_distribution<std::size_t>(low, high)(*random);
}

// Replays the first keep changes over the base. With the base "abcd", a write of "XYZ" at offset 2
// gives "abXYZ"; torn at 1 it gives "abXd", the old byte after the tear staying. A write or
// truncation beyond the end fills the gap with zeros.
std::string content_of(const FileModel& f, std::size_t keep, bool tear_last, std::size_t tear_at) {
  std::string out = f.base;
  for (std::size_t i = 0; i < keep; ++i) {
    const FileModel::Change& c = f.changes[i];
    if (c.truncate) {
      out.resize(static_cast<std::size_t>(c.offset), '\0');
      continue;
    }
    std::size_t n = c.data.size();
    if (tear_last && i + 1 == keep) n = tear_at;
    const std::size_t end = static_cast<std::size_t>(c.offset) + n;
    if (end > out.size()) out.resize(end, '\0');
    out.replace(static_cast<std::size_t>(c.offset), n, c.data, 0, n);
  }
  return out;
}

}  // namespace

// root must come without a trailing slash: given "/r/", the set would hold that spelling while
// parent_of("/r/x") is "/r", and cut_tree would drop the file as having no directory.
DiskTree snapshot_tree(const std::string& root) {
  DiskTree t;
  t.dirs.insert(root);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string p = it->path().string();
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      t.dirs.insert(p);
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(p, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      t.files[p] = bytes.str();
      t.inode_of[p] = static_cast<uint64_t>(st.st_ino);
    }
  }
  return t;
}

bool read_journal(const std::string& path, std::vector<JournalRecord>* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  const std::string b = all.str();
  out->clear();
  std::size_t at = 0;
  while (at < b.size()) {
    if (b.size() - at < JOURNAL_HEADER_SIZE + 2) {
      *error = "journal record cut short at byte " + std::to_string(at);
      return false;
    }
    // The length counts the whole record, its own four bytes included. The smallest record has
    // three empty fields, whose sizes take 2 + 2 + 4 = 8 bytes after the header. A length of zero
    // let through would hold the loop at the same byte for ever.
    const std::size_t length = static_cast<std::size_t>(get(b, at, 4));
    if (length < JOURNAL_HEADER_SIZE + 8 || length > b.size() - at) {
      *error = "journal record of a wrong length at byte " + std::to_string(at);
      return false;
    }
    const std::string r = b.substr(at, length);
    JournalRecord rec;
    rec.op = static_cast<JournalOp>(static_cast<unsigned char>(r[4]));
    rec.inode = get(r, 5, 8);
    rec.offset = get(r, 13, 8);
    std::size_t p = JOURNAL_HEADER_SIZE;
    const auto field = [&](std::string* f, int width) {
      if (p + static_cast<std::size_t>(width) > r.size()) return false;
      const std::size_t n = static_cast<std::size_t>(get(r, p, width));
      p += static_cast<std::size_t>(width);
      if (p + n > r.size()) return false;
      *f = r.substr(p, n);
      p += n;
      return true;
    };
    // The fields are read from left to right in the order the journal wrote them, each moving p
    // on. Bytes left over after the last one also make the record wrong.
    if (!field(&rec.path, 2) || !field(&rec.path2, 2) || !field(&rec.data, 4) || p != r.size()) {
      *error = "journal record with fields past its end at byte " + std::to_string(at);
      return false;
    }
    out->push_back(std::move(rec));
    at += length;
  }
  return true;
}

// cut_tree replays the records before its cut, so for a commit at index 4 a cut of 4 falls just
// before it and a cut of 5 just after.
std::vector<std::size_t> commit_points(const std::vector<JournalRecord>& records) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records[i].op == JournalOp::FileSync || records[i].op == JournalOp::DirSync) out.push_back(i);
  return out;
}

// Every file in before needs its inode number, or at() throws; the tree given back has none, so it
// cannot serve as before while it holds files. random is used for Survives::Drawn alone. On
// failure after is left untouched, as it is first written once all records have been followed.
bool cut_tree(const DiskTree& before, const std::vector<JournalRecord>& records, std::size_t cut, CutMode mode,
              std::mt19937* random, DiskTree* after, std::string* error) {
  std::vector<FileModel> files;
  std::map<uint64_t, int> file_of_inode;
  std::map<std::string, int> entries;  // the durable names when the journal began
  for (const auto& [path, bytes] : before.files) {
    files.push_back(FileModel{bytes, {}, 0});
    const int id = static_cast<int>(files.size()) - 1;
    entries[path] = id;
    file_of_inode[before.inode_of.at(path)] = id;
  }
  std::vector<EntryChange> changes;
  std::map<std::string, DirModel> dirs;
  const auto entry_change = [&](JournalOp op, const std::string& path, const std::string& path2, int file) {
    DirModel& d = dirs[parent_of(op == JournalOp::Rename ? path2 : path)];
    changes.push_back(EntryChange{op, path, path2, file, d.changes++});
  };

  for (std::size_t i = 0; i < cut && i < records.size(); ++i) {
    const JournalRecord& r = records[i];
    switch (r.op) {
      case JournalOp::Create:
        files.push_back(FileModel{});
        // The system may give a deleted file's inode number to a new one. The newest file takes
        // the number over, and later writes go to it and not to the old history.
        file_of_inode[r.inode] = static_cast<int>(files.size()) - 1;
        entry_change(r.op, r.path, "", static_cast<int>(files.size()) - 1);
        break;
      case JournalOp::Write:
      case JournalOp::Truncate:
      case JournalOp::FileSync: {
        const auto f = file_of_inode.find(r.inode);
        if (f == file_of_inode.end()) {
          *error = "record " + std::to_string(i) + " names a file the journal never met: " + r.path;
          return false;
        }
        FileModel& m = files[static_cast<std::size_t>(f->second)];
        if (r.op == JournalOp::FileSync) {
          m.committed = m.changes.size();
        } else {
          m.changes.push_back(FileModel::Change{r.op == JournalOp::Truncate, r.offset, r.data});
        }
        break;
      }
      case JournalOp::DirSync:
        dirs[r.path].committed = dirs[r.path].changes;
        break;
      case JournalOp::Rename:
      case JournalOp::Unlink:
      case JournalOp::MakeDir:
        entry_change(r.op, r.path, r.path2, -1);
        break;
      case JournalOp::Unjournaled:
        *error = "record " + std::to_string(i) + ": " + r.path + " changed by a " + r.path2 +
                 ", which the journal cannot follow";
        return false;
      default:
        *error = "record " + std::to_string(i) + " of an unknown kind";
        return false;
    }
  }

  // What of each directory's changes survives: all that was committed, and
  // in random mode any number of those after.
  std::map<std::string, std::size_t> dir_keep;
  for (const auto& [path, d] : dirs)
    dir_keep[path] = mode.names == Survives::Committed    ? d.committed
                     : mode.names == Survives::Everything ? d.changes
                                                          : draw(random, d.committed, d.changes);

  after->files.clear();
  after->inode_of.clear();
  after->dirs = before.dirs;
  for (const EntryChange& c : changes) {
    // in_dir counts from 0: with 3 changes and 2 kept, those numbered 0 and 1 are applied and
    // number 2 is passed over.
    if (c.in_dir >= dir_keep[parent_of(c.op == JournalOp::Rename ? c.path2 : c.path)]) continue;
    switch (c.op) {
      case JournalOp::Create:
        entries[c.path] = c.file;
        break;
      case JournalOp::Rename: {
        const auto from = entries.find(c.path);
        if (from == entries.end()) break;  // its file's name never reached the disk
        const int file = from->second;
        entries.erase(from);
        entries[c.path2] = file;
        break;
      }
      case JournalOp::Unlink:
        entries.erase(c.path);
        break;
      // Only MakeDir comes here, the other kinds in this list having their own cases above.
      default:
        after->dirs.insert(c.path);
        break;
    }
  }

  std::vector<std::size_t> file_keep(files.size());
  std::vector<bool> torn(files.size(), false);
  std::vector<std::size_t> tear_at(files.size(), 0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileModel& f = files[i];
    if (mode.data != Survives::Drawn) {
      file_keep[i] = mode.data == Survives::Committed ? f.committed : f.changes.size();
      continue;
    }
    file_keep[i] = draw(random, f.committed, f.changes.size());
    // Only a write after the last commit can be torn, and then in about half the draws. The tear
    // may fall at either end of the data, so the write may also be lost whole or survive whole.
    if (file_keep[i] > f.committed && !f.changes[file_keep[i] - 1].truncate && draw(random, 0, 1) == 1) {
      torn[i] = true;
      tear_at[i] = draw(random, 0, f.changes[file_keep[i] - 1].data.size());
    }
  }
  for (const auto& [path, id] : entries) {
    // A name whose directory did not survive is gone with it.
    if (after->dirs.count(parent_of(path)) == 0) continue;
    const auto i = static_cast<std::size_t>(id);
    after->files[path] = content_of(files[i], file_keep[i], torn[i], tear_at[i]);
  }
  return true;
}

bool write_tree(const DiskTree& tree, const std::string& old_root, const std::string& new_root) {
  const auto moved = [&](const std::string& p) { return new_root + p.substr(old_root.size()); };
  std::error_code ec;
  for (const std::string& d : tree.dirs) {
    // Paths are moved by swapping the prefix: with "/r" and "/n", "/r/a/x" becomes "/n/a/x". The
    // directories come first because opening a file for writing does not create the one it lies
    // in.
    if (d.compare(0, old_root.size(), old_root) != 0) continue;
    fs::create_directories(moved(d), ec);
    if (ec) return false;
  }
  for (const auto& [path, bytes] : tree.files) {
    if (path.compare(0, old_root.size(), old_root) != 0) continue;
    std::ofstream out(moved(path), std::ios::binary);
    out << bytes;
    if (!out) return false;
  }
  return true;
}
