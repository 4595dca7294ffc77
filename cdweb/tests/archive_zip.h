// ZIP archives made in memory with libarchive's writer, for the tests of
// the file page's look inside archives.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

struct ZipMember {
  std::string name;
  std::string data;
  long mtime = 946684800;  // 2000-01-01
  bool directory = false;
};

inline la_ssize_t append_to_string(archive*, void* out, const void* bytes, size_t n) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), n);
  return static_cast<la_ssize_t>(n);
}

// The archive's bytes; empty when the writer failed.
inline std::string make_zip(const std::vector<ZipMember>& members) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_bytes_in_last_block(a, 1);
  bool ok = archive_write_open(a, &out, nullptr, append_to_string, nullptr) == ARCHIVE_OK;
  for (const ZipMember& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_filetype(e, m.directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
    archive_entry_set_mtime(e, m.mtime, 0);
    ok = ok && archive_write_header(a, e) == ARCHIVE_OK;
    if (ok && !m.data.empty())
      ok = archive_write_data(a, m.data.data(), m.data.size()) == static_cast<la_ssize_t>(m.data.size());
    archive_entry_free(e);
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok ? out : std::string();
}
