#include "cdweb/archive_contents.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "common/ascii_case.h"
#include "platform/dos/dos_confine.h"
#include "platform/dos/dos_file.h"

namespace {

// libarchive reads through the DOS handle: reads, seeks and skips.
struct Source {
  int handle = -1;
  unsigned char buf[65536];
};

la_ssize_t source_read(archive*, void* data, const void** block) {
  Source* s = static_cast<Source*>(data);
  *block = s->buf;
  return dos_read(s->handle, s->buf, sizeof s->buf);
}

la_int64_t source_seek(archive*, void* data, la_int64_t offset, int whence) {
  Source* s = static_cast<Source*>(data);
  const DosSeek how = whence == SEEK_SET ? DosSeek::Set : whence == SEEK_CUR ? DosSeek::Current : DosSeek::End;
  if (offset < LONG_MIN || offset > LONG_MAX) return ARCHIVE_FATAL;
  const long at = dos_seek(s->handle, static_cast<long>(offset), how);
  return at < 0 ? ARCHIVE_FATAL : at;
}

la_int64_t source_skip(archive* a, void* data, la_int64_t request) {
  Source* s = static_cast<Source*>(data);
  const long before = dos_seek(s->handle, 0, DosSeek::Current);
  if (before < 0 || source_seek(a, data, request, SEEK_CUR) < 0) return 0;
  return dos_seek(s->handle, 0, DosSeek::Current) - before;
}

std::string error_text(archive* a) {
  const char* e = archive_error_string(a);
  return e != nullptr && *e != '\0' ? e : "not an archive that can be read";
}

// FILE_ID.DIZ wins over DESC.SDI; either only at the archive's top.
int description_rank(const std::string& name) {
  const std::string upper = ascii_uppered(name);
  if (upper == "FILE_ID.DIZ") return 2;
  if (upper == "DESC.SDI") return 1;
  return 0;
}

void read_description(archive* a, const std::string& name, ArchiveContents* out) {
  std::string text;
  char buf[1024];
  while (text.size() < ARCHIVE_DESCRIPTION_MAX) {
    const la_ssize_t n = archive_read_data(a, buf, std::min(sizeof buf, ARCHIVE_DESCRIPTION_MAX - text.size()));
    if (n <= 0) break;  // a damaged member keeps what was read
    text.append(buf, static_cast<std::size_t>(n));
  }
  out->description = text;
  out->description_name = name;
}

}  // namespace

bool archive_name_known(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = ascii_uppered(name.substr(dot + 1));
  return ext == "ZIP" || ext == "LZH" || ext == "LHA";
}

bool archive_contents(const std::string& dos_path, ArchiveContents* out) {
  *out = ArchiveContents{};
  Source source;
  bool refused = false;
  source.handle = dos_open_regular_inside_drive(dos_path.c_str(), &out->problem, &refused);
  if (source.handle < 0) return false;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  archive_read_support_format_lha(a);
  archive_read_set_callback_data(a, &source);
  archive_read_set_read_callback(a, source_read);
  archive_read_set_seek_callback(a, source_seek);
  archive_read_set_skip_callback(a, source_skip);
  bool read = false;
  if (archive_read_open1(a) != ARCHIVE_OK) {
    out->problem = error_text(a);
  } else {
    read = true;
    int best = 0;
    archive_entry* e = nullptr;
    for (;;) {
      if (out->headers == ARCHIVE_HEADERS_READ) {
        out->more = archive_read_next_header(a, &e) == ARCHIVE_OK;
        break;
      }
      const int r = archive_read_next_header(a, &e);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
        out->problem = error_text(a);
        break;
      }
      ++out->headers;
      const char* path = archive_entry_pathname(e);
      std::string name = path != nullptr ? path : "";
      if (name.size() > ARCHIVE_NAME_MAX) name.resize(ARCHIVE_NAME_MAX);
      const bool directory = archive_entry_filetype(e) == AE_IFDIR;
      const int rank = directory ? 0 : description_rank(name);
      if (rank > best) {
        best = rank;
        read_description(a, name, out);
      }
      if (out->members.size() < ARCHIVE_MEMBERS_SHOWN) {
        ArchiveMember m;
        m.name = std::move(name);
        m.size = archive_entry_size_is_set(e) ? archive_entry_size(e) : -1;
        m.time = archive_entry_mtime_is_set(e) ? static_cast<int64_t>(archive_entry_mtime(e)) : 0;
        m.directory = directory;
        out->members.push_back(std::move(m));
      }
    }
  }
  archive_read_free(a);
  dos_close(source.handle);
  return read;
}
