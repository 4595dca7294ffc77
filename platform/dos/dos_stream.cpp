#include "platform/dos/dos_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos_fault.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_drive.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/dos_share.h"

namespace {

constexpr std::size_t BUFFER_SIZE = 8192;
constexpr unsigned char CTRL_Z = 0x1A;

enum class Last { None, Reading, Writing };

}  // namespace

// One buffer serves both directions: while reading it holds bytes of the file
// not yet handed out (buf[rpos, rlen)); while writing, bytes not yet written
// (buf[0, wlen)). fd_pos is the host file offset of the handle, or -1 when it
// is not known (after a write in append mode, which lands at the end).
struct DosStream {
  int fd;
  bool can_read;
  bool can_write;
  bool append;
  bool text;
  Last last;
  bool eof;
  bool error;
  bool write_lost;  // some output never reached the file; fclose reports it
  long fd_pos;
  std::size_t rpos;
  std::size_t rlen;
  std::size_t wlen;
  unsigned char buf[BUFFER_SIZE];
};

namespace {

struct ModeFlags {
  DosShareOpen how;
  bool text;
};

bool parse_mode(const char* mode, ModeFlags* out) {
  if (mode == nullptr) return false;
  ModeFlags m = {};
  m.text = true;
  switch (mode[0]) {
    case 'r':
      m.how.read = true;
      break;
    case 'w':
      m.how.write = m.how.create = m.how.truncate = true;
      break;
    case 'a':
      m.how.write = m.how.create = m.how.append = true;
      break;
    default:
      return false;
  }
  for (const char* p = mode + 1; *p != '\0'; ++p) {
    switch (*p) {
      case '+':
        m.how.read = m.how.write = true;
        break;
      case 'b':
        m.text = false;
        break;
      case 't':
        m.text = true;
        break;
      default:
        return false;
    }
  }
  *out = m;
  return true;
}

long known_fd_pos(DosStream* s) {
  if (s->fd_pos < 0) s->fd_pos = dos_seek(s->fd, 0, DosSeek::Current);
  return s->fd_pos;
}

int flush_output(DosStream* s) {
  if (s->wlen == 0) return 0;
  const long n = dos_write(s->fd, s->buf, s->wlen);
  const std::size_t pending = s->wlen;
  s->wlen = 0;
  if (n < 0 || static_cast<std::size_t>(n) != pending) {
    s->error = true;
    s->write_lost = true;
    s->fd_pos = -1;
    return -1;
  }
  s->fd_pos = s->append || s->fd_pos < 0 ? -1 : s->fd_pos + n;
  return 0;
}

bool begin_read(DosStream* s) {
  if (!s->can_read) {
    errno = EBADF;
    s->error = true;
    return false;
  }
  if (s->last == Last::Writing && flush_output(s) != 0) return false;
  s->last = Last::Reading;
  return true;
}

bool begin_write(DosStream* s) {
  if (!s->can_write) {
    errno = EBADF;
    s->error = true;
    return false;
  }
  if (s->append) {
    // Output of an append stream lands at the end whatever the position; the
    // stream's position follows it there.
    if (s->last != Last::Writing) {
      const long r = dos_seek(s->fd, 0, DosSeek::End);
      if (r < 0) {
        s->error = true;
        return false;
      }
      s->fd_pos = r;
      s->rpos = s->rlen = 0;
    }
  } else if (s->last == Last::Reading) {
    // The handle has run ahead of the stream by the unread bytes; put it back
    // where the stream is, so that output lands there.
    if (s->rpos < s->rlen) {
      const long ahead = known_fd_pos(s);
      const long r = ahead < 0 ? -1 : dos_seek(s->fd, ahead - static_cast<long>(s->rlen - s->rpos), DosSeek::Set);
      if (r < 0) {
        s->error = true;
        return false;
      }
      s->fd_pos = r;
    }
    s->rpos = s->rlen = 0;
  }
  s->last = Last::Writing;
  return true;
}

// Refills an empty read buffer; false at end of file (eof set) or on error.
bool fill(DosStream* s) {
  const long n = dos_read(s->fd, s->buf, BUFFER_SIZE);
  if (n < 0) {
    s->error = true;
    return false;
  }
  s->rpos = 0;
  s->rlen = static_cast<std::size_t>(n);
  if (n == 0) {
    s->eof = true;
    return false;
  }
  if (s->fd_pos >= 0) s->fd_pos += n;
  return true;
}

int raw_getc(DosStream* s) {
  if (s->rpos == s->rlen && !fill(s)) return -1;
  return s->buf[s->rpos++];
}

// One character of the stream as the program sees it. In text mode CR LF is
// one '\n' (a CR not followed by LF stays a CR), and a Ctrl-Z ends the file:
// it is left unread, so the stream stays at its end until a seek.
int stream_getc(DosStream* s) {
  if (s->eof) return -1;
  const int c = raw_getc(s);
  if (c < 0 || !s->text) return c;
  if (c == CTRL_Z) {
    --s->rpos;
    s->eof = true;
    return -1;
  }
  if (c == '\r') {
    if (s->rpos == s->rlen) {
      const bool had_eof = s->eof;
      if (!fill(s)) {
        s->eof = had_eof;  // the CR itself is still a character; end comes next
        return '\r';
      }
    }
    if (s->buf[s->rpos] == '\n') {
      ++s->rpos;
      return '\n';
    }
  }
  return c;
}

bool put_raw(DosStream* s, unsigned char c) {
  if (s->wlen == BUFFER_SIZE && flush_output(s) != 0) return false;
  s->buf[s->wlen++] = c;
  return true;
}

// Queues n bytes for output, turning '\n' into CR LF in text mode; returns
// the number of the caller's bytes taken.
std::size_t put_bytes(DosStream* s, const unsigned char* p, std::size_t n) {
  if (s->text) {
    for (std::size_t i = 0; i < n; ++i) {
      if (p[i] == '\n' && !put_raw(s, '\r')) return i;
      if (!put_raw(s, p[i])) return i;
    }
    return n;
  }
  std::size_t done = 0;
  while (done < n) {
    if (s->wlen == 0 && n - done >= BUFFER_SIZE) {
      // A large block goes straight to the file without a copy.
      const std::size_t chunk = n - done;
      const long w = dos_write(s->fd, p + done, chunk);
      if (w < 0 || static_cast<std::size_t>(w) != chunk) {
        s->error = true;
        s->write_lost = true;
        s->fd_pos = -1;
        return done;
      }
      s->fd_pos = s->append || s->fd_pos < 0 ? -1 : s->fd_pos + w;
      return n;
    }
    if (s->wlen == BUFFER_SIZE && flush_output(s) != 0) return done;
    std::size_t room = BUFFER_SIZE - s->wlen;
    if (room > n - done) room = n - done;
    std::memcpy(s->buf + s->wlen, p + done, room);
    s->wlen += room;
    done += room;
  }
  return done;
}

std::size_t get_bytes(DosStream* s, unsigned char* p, std::size_t n) {
  if (s->text) {
    std::size_t i = 0;
    while (i < n) {
      const int c = stream_getc(s);
      if (c < 0) break;
      p[i++] = static_cast<unsigned char>(c);
    }
    return i;
  }
  std::size_t done = 0;
  while (done < n && !s->eof) {
    if (s->rpos == s->rlen) {
      if (n - done >= BUFFER_SIZE) {
        // A large read goes straight into the caller's memory.
        const std::size_t want = n - done;
        const long r = dos_read(s->fd, p + done, want);
        if (r < 0) {
          s->error = true;
          break;
        }
        if (s->fd_pos >= 0) s->fd_pos += r;
        done += static_cast<std::size_t>(r);
        if (static_cast<std::size_t>(r) < want) s->eof = true;  // dos_read stops short only at the end
        break;
      }
      if (!fill(s)) break;
    }
    std::size_t avail = s->rlen - s->rpos;
    if (avail > n - done) avail = n - done;
    std::memcpy(p + done, s->buf + s->rpos, avail);
    s->rpos += avail;
    done += avail;
  }
  return done;
}

}  // namespace

DosStream* dos_fopen(const char* path, const char* mode, DosShare share) {
  ModeFlags m;
  if (!parse_mode(mode, &m)) {
    errno = EINVAL;
    return nullptr;
  }
  if (dos_fault_hit(DosOp::Open)) return nullptr;
  const int fd = dos_drive_of_path(path).open(path, m.how, &share);
  if (fd < 0) return nullptr;

  auto* s = new DosStream;
  s->fd = fd;
  s->can_read = m.how.read;
  s->can_write = m.how.write;
  s->append = m.how.append;
  s->text = m.text;
  s->last = Last::None;
  s->eof = s->error = s->write_lost = false;
  s->fd_pos = 0;
  s->rpos = s->rlen = s->wlen = 0;
  if (s->append) {
    // An append stream starts at the end, so that its position is where the
    // first record it writes will begin.
    s->fd_pos = dos_seek(fd, 0, DosSeek::End);
    if (s->fd_pos < 0) {
      const int saved = errno;
      dos_close(fd);
      delete s;
      errno = saved;
      return nullptr;
    }
  }
  return s;
}

int dos_fclose(DosStream* s) {
  if (s == nullptr) return -1;
  int result = 0;
  if (s->last == Last::Writing && flush_output(s) != 0) result = -1;
  if (s->write_lost) result = -1;
  if (dos_close(s->fd) != 0) result = -1;
  delete s;
  return result;
}

char* dos_fgets(char* buf, int n, DosStream* s) {
  if (n <= 0 || !begin_read(s)) return nullptr;
  int i = 0;
  while (i < n - 1) {
    const int c = stream_getc(s);
    if (c < 0) {
      if (s->error) return nullptr;
      break;
    }
    buf[i++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (i == 0 && n > 1) return nullptr;
  buf[i] = '\0';
  return buf;
}

int dos_fgetc(DosStream* s) {
  if (!begin_read(s)) return -1;
  return stream_getc(s);
}

std::size_t dos_fread(void* buf, std::size_t size, std::size_t count, DosStream* s) {
  if (size == 0 || count == 0 || !begin_read(s)) return 0;
  return get_bytes(s, static_cast<unsigned char*>(buf), size * count) / size;
}

std::size_t dos_fwrite(const void* buf, std::size_t size, std::size_t count, DosStream* s) {
  if (size == 0 || count == 0 || !begin_write(s)) return 0;
  return put_bytes(s, static_cast<const unsigned char*>(buf), size * count) / size;
}

int dos_fputc(int c, DosStream* s) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (!begin_write(s) || put_bytes(s, &byte, 1) != 1) return -1;
  return byte;
}

int dos_fputs(const char* text, DosStream* s) {
  const std::size_t n = std::strlen(text);
  if (!begin_write(s)) return -1;
  return put_bytes(s, reinterpret_cast<const unsigned char*>(text), n) == n ? 0 : -1;
}

int dos_fprintf(DosStream* s, const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return -1;
  const unsigned char* text = reinterpret_cast<const unsigned char*>(small);
  std::vector<char> large;
  if (static_cast<std::size_t>(n) >= sizeof small) {
    large.resize(static_cast<std::size_t>(n) + 1);
    va_start(args, format);
    std::vsnprintf(large.data(), large.size(), format, args);
    va_end(args);
    text = reinterpret_cast<const unsigned char*>(large.data());
  }
  if (!begin_write(s)) return -1;
  return put_bytes(s, text, static_cast<std::size_t>(n)) == static_cast<std::size_t>(n) ? n : -1;
}

long dos_ftell(DosStream* s) {
  const long at = known_fd_pos(s);
  if (at < 0) return -1;
  if (s->last == Last::Reading) return at - static_cast<long>(s->rlen - s->rpos);
  if (s->last == Last::Writing) return at + static_cast<long>(s->wlen);
  return at;
}

int dos_fseek(DosStream* s, long offset, int origin) {
  if (origin < 0 || origin > 2) {
    errno = EINVAL;
    return -1;
  }
  if (s->last == Last::Writing && flush_output(s) != 0) return -1;
  long target = offset;
  DosSeek whence = DosSeek::Set;
  if (origin == 1) {
    const long here = dos_ftell(s);
    if (here < 0) return -1;
    target = here + offset;
  } else if (origin == 2) {
    whence = DosSeek::End;
  }
  if (whence == DosSeek::Set && target < 0) {
    errno = EINVAL;
    return -1;
  }
  const long r = dos_seek(s->fd, target, whence);
  if (r < 0) {
    s->fd_pos = -1;
    return -1;
  }
  s->fd_pos = r;
  s->rpos = s->rlen = 0;
  s->last = Last::None;
  s->eof = false;
  return 0;
}

int dos_fflush(DosStream* s) {
  if (s->last == Last::Writing && flush_output(s) != 0) return -1;
  return s->write_lost ? -1 : 0;
}

int dos_fcommit(DosStream* s) {
  if (dos_fflush(s) != 0) return -1;
  return dos_commit(s->fd);
}

int dos_fchsize(DosStream* s, long size) {
  s->wlen = 0;
  s->rpos = s->rlen = 0;
  s->fd_pos = -1;
  s->last = Last::None;
  if (dos_chsize(s->fd, size) != 0) {
    s->error = true;
    return -1;
  }
  s->write_lost = false;
  return 0;
}

bool dos_feof(DosStream* s) { return s->eof; }

bool dos_ferror(DosStream* s) { return s->error; }
