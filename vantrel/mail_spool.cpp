#include "vantrel/mail_spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/little_endian.h"
#include "vantrel/console_text.h"

namespace {

constexpr int NAME_DIGITS = 8;

// The number of a spool file named NNNNNNNN.msg, or -1 for any other name.
long mail_number(const char* name) {
  if (std::strlen(name) != NAME_DIGITS + 4 || std::strcmp(name + NAME_DIGITS, ".msg") != 0) return -1;
  long n = 0;
  for (int i = 0; i < NAME_DIGITS; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

bool spool_numbers(const std::string& spool, std::vector<long>* numbers) {
  DIR* dir = opendir(spool.c_str());
  if (dir == nullptr) return false;
  while (const dirent* e = readdir(dir)) {
    const long n = mail_number(e->d_name);
    if (n >= 0) numbers->push_back(n);
  }
  closedir(dir);
  std::sort(numbers->begin(), numbers->end());
  return true;
}

// The highest mail number of the spool a host stores into. A spool of a few
// hundred mails is listed for every mail, which costs little; from
// WATCH_FROM mails on, listing it for every mail would cost more than the
// mail, and the host keeps an inotify watch on it instead (one descriptor,
// held from then on), which tells of every name made, renamed or removed
// there by this host or any other. A new name can only raise the highest
// number; the removal of the highest (or a lost event) calls for a new
// listing. Where no watch can be had, the spool is listed for every mail.
constexpr std::size_t WATCH_FROM = 500;

struct SpoolWatch {
  std::string spool;
  int fd = -1;
  bool known = false;  // highest holds the spool's highest number
  long highest = 0;    // 0: no mail
};
SpoolWatch g_watch;

void stop_watch() {
  if (g_watch.fd >= 0) close(g_watch.fd);
  g_watch = SpoolWatch{};
}

void start_watch(const std::string& spool) {
  stop_watch();
  g_watch.spool = spool;
  g_watch.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (g_watch.fd >= 0 &&
      inotify_add_watch(g_watch.fd, spool.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM) < 0)
    stop_watch();
}

// Takes in what the watch has seen since it was last read.
void read_events() {
  alignas(inotify_event) char buf[8192];
  for (;;) {
    const ssize_t got = read(g_watch.fd, buf, sizeof buf);
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if ((e->mask & IN_Q_OVERFLOW) != 0) {
        g_watch.known = false;
        continue;
      }
      if ((e->mask & IN_IGNORED) != 0) {
        // The spool itself went away: it is listed again at the next mail.
        stop_watch();
        return;
      }
      const long n = e->len > 0 ? mail_number(e->name) : -1;
      if (n < 0) continue;
      if ((e->mask & (IN_CREATE | IN_MOVED_TO)) != 0 && n > g_watch.highest) g_watch.highest = n;
      if ((e->mask & (IN_DELETE | IN_MOVED_FROM)) != 0 && n >= g_watch.highest) g_watch.known = false;
    }
  }
}

// The highest mail number in the spool (0 when it holds none); false when
// the spool cannot be read.
bool highest_number(const std::string& spool, long* highest) {
  if (g_watch.fd >= 0 && g_watch.spool != spool) stop_watch();
  if (g_watch.fd >= 0) read_events();
  if (g_watch.fd >= 0 && g_watch.known) {
    *highest = g_watch.highest;
    return true;
  }
  std::vector<long> numbers;
  if (!spool_numbers(spool, &numbers)) return false;
  if (g_watch.fd < 0 && numbers.size() >= WATCH_FROM) {
    // Listed again under the watch, so that nothing made between is missed.
    start_watch(spool);
    numbers.clear();
    if (g_watch.fd >= 0 && !spool_numbers(spool, &numbers)) return false;
  }
  g_watch.highest = numbers.empty() ? 0 : numbers.back();
  g_watch.known = g_watch.fd >= 0;
  *highest = g_watch.highest;
  return true;
}

std::string spool_name(const std::string& spool, long n, const char* extension) {
  char name[32];
  std::snprintf(name, sizeof name, "%08ld.%s", n, extension);
  return spool + "/" + name;
}

bool write_all(int fd, const uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Writes the bytes to a new file and commits them; false with errno set
// (the first failure's) when any step fails.
bool write_committed(const std::string& path, int flags, const uint8_t* p, std::size_t n) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
  if (fd < 0) return false;
  bool ok = write_all(fd, p, n) && fsync(fd) == 0;
  const int error = errno;
  if (close(fd) != 0 && ok) return false;
  errno = error;
  return ok;
}

// Commits a directory, so that the names made in it survive a power cut.
// A file system that cannot commit a directory counts as success.
bool sync_directory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  const int error = errno;
  close(fd);
  errno = error;
  return ok;
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string field(const uint8_t* p, std::size_t width) {
  return console_render(p, strnlen(reinterpret_cast<const char*>(p), width));
}

// The calendar date of a day number (1 = 1 January 1900, every fourth year a
// leap year, 1900 included), as "YYYY-MM-DD"; "none" for 0.
std::string day_text(uint16_t number) {
  if (number == 0) return "none";
  int days = number;
  int year = 0;
  while (days > (year % 4 == 0 ? 366 : 365)) days -= year++ % 4 == 0 ? 366 : 365;
  static const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  while (month < 11) {
    const int in_month = (month == 1 && year % 4 == 0) ? 29 : month_days[month];
    if (days <= in_month) break;
    days -= in_month;
    ++month;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", 1900 + year % 10000, month + 1, days % 100);
  return text;
}

}  // namespace

bool spool_store(const std::string& spool, const uint8_t record[MAIL_RECORD_SIZE],
                 const uint8_t key[MAIL_KEY_SIZE], std::string* path) {
  if (mkdir(spool.c_str(), 0755) == 0) {
    if (!sync_directory(parent_of(spool))) {
      std::fprintf(stderr, "vantrel: cannot commit the new mail spool %s: %s\n", spool.c_str(), std::strerror(errno));
      return false;
    }
  } else if (errno != EEXIST) {
    std::fprintf(stderr, "vantrel: cannot create the mail spool %s: %s\n", spool.c_str(), std::strerror(errno));
    return false;
  }
  long highest = 0;
  if (!highest_number(spool, &highest)) {
    std::fprintf(stderr, "vantrel: cannot read the mail spool %s: %s\n", spool.c_str(), std::strerror(errno));
    return false;
  }
  long n = highest + 1;
  // The record is created exclusively, so two hosts sharing a spool never
  // write into one file; the key follows under the same number. Both files
  // and then the spool's entries for them are committed before the mail
  // counts as stored: the task is told so only once a power cut can no
  // longer take the mail away.
  int error = 0;
  for (;; ++n) {
    const std::string msg = spool_name(spool, n, "msg");
    const std::string keyfile = spool_name(spool, n, "key");
    if (write_committed(msg, O_EXCL, record, MAIL_RECORD_SIZE) &&
        write_committed(keyfile, O_TRUNC, key, MAIL_KEY_SIZE) && sync_directory(spool)) {
      *path = msg;
      return true;
    }
    error = errno;  // before the clean-up below can change it
    if (error == EEXIST) continue;
    unlink(keyfile.c_str());
    unlink(msg.c_str());
    break;
  }
  std::fprintf(stderr, "vantrel: cannot store the mail in %s: %s\n", spool.c_str(), std::strerror(error));
  return false;
}

void spool_print(FILE* out, const std::string& name, const uint8_t record[MAIL_RECORD_SIZE]) {
  const uint16_t time = load_u16le(record + 120);
  std::fprintf(out, "Mail %s\n", name.c_str());
  std::fprintf(out, "To:      %s\n", field(record, MAIL_NAME_SIZE).c_str());
  std::fprintf(out, "From:    %s\n", field(record + 32, MAIL_NAME_SIZE).c_str());
  std::fprintf(out, "Subject: %s\n", field(record + 64, MAIL_SUBJECT_SIZE).c_str());
  std::fprintf(out, "File:    %s\n", field(record + 104, MAIL_FILE_SIZE).c_str());
  std::fprintf(out, "Date:    %s %02u:%02u (day %u, time word %u, kind %u)\n", day_text(load_u16le(record + 118)).c_str(),
               (time >> 7) % 100, time & 0x7F, load_u16le(record + 118), time, load_u16le(record + 122));
  std::string body = console_render(record + 124, strnlen(reinterpret_cast<const char*>(record + 124), MAIL_BODY_SIZE));
  if (!body.empty() && body.back() != '\n') body.push_back('\n');
  std::fprintf(out, "%s\n", body.c_str());
}

int spool_list(const std::string& spool, FILE* out) {
  std::vector<long> numbers;
  if (!spool_numbers(spool, &numbers)) {
    std::fprintf(stderr, "vantrel: cannot read the mail spool %s: %s\n", spool.c_str(), std::strerror(errno));
    return -1;
  }
  int listed = 0;
  for (long n : numbers) {
    const std::string path = spool_name(spool, n, "msg");
    uint8_t record[MAIL_RECORD_SIZE];
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t got = -1;
    if (fd >= 0) {
      got = read(fd, record, sizeof record);
      close(fd);
    }
    if (got != static_cast<ssize_t>(sizeof record)) {
      std::fprintf(stderr, "vantrel: %s is not a stored mail of %zu bytes; skipped\n", path.c_str(), sizeof record);
      continue;
    }
    spool_print(out, path.substr(path.rfind('/') + 1), record);
    ++listed;
  }
  return listed;
}
