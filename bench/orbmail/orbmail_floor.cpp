// The floor of a mailer pass: what no pass that keeps its promises can leave
// out. For each order of a list it copies the file into the temporary
// directory under the next copy name in 32 KiB blocks, commits the copy and
// then the directory, and, unless told not to, stores a mail of the BBS's
// size as the BBS stores one: the record and its key each written and
// committed, then the spool's directory committed. No queue, no index, no
// catalogue, no counter, no BBS link.
//
// usage: orbmail_floor LIST TEMP_DIR SPOOL_DIR [--no-mail]
//   LIST holds one host path of a source file a line, in the order served.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bbslink/bbs_records.h"

namespace {

bool write_all(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool commit_dir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool copy(const std::string& from, const std::string& to, std::vector<unsigned char>* block) {
  const int in = ::open(from.c_str(), O_RDONLY);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(in, block->data(), block->size());
    if (got < 0) ok = false;
    if (got <= 0) break;
    if (!write_all(out, block->data(), static_cast<std::size_t>(got))) {
      ok = false;
      break;
    }
  }
  ok = ::fsync(out) == 0 && ok;
  ::close(out);
  ::close(in);
  return ok;
}

bool store(const std::string& path, const unsigned char* bytes, std::size_t n) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  const bool ok = write_all(fd, bytes, n) && ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: orbmail_floor LIST TEMP_DIR SPOOL_DIR [--no-mail]\n");
    return 2;
  }
  const bool mail = !(argc > 4 && std::strcmp(argv[4], "--no-mail") == 0);
  const std::string temp = argv[2];
  const std::string spool = argv[3];
  std::ifstream list(argv[1]);
  std::vector<unsigned char> block(32 * 1024);
  std::vector<unsigned char> record(MAIL_RECORD_SIZE, 'm');
  std::vector<unsigned char> key(MAIL_KEY_SIZE, 'k');
  std::string source;
  long n = 0;
  while (std::getline(list, source)) {
    char name[32];
    std::snprintf(name, sizeof name, "CD%05ld", n % 100000);
    if (!copy(source, temp + "/" + name, &block) || !commit_dir(temp)) {
      std::fprintf(stderr, "orbmail_floor: cannot copy %s\n", source.c_str());
      return 1;
    }
    if (mail) {
      char msg[32];
      std::snprintf(msg, sizeof msg, "%08ld", n + 1);
      if (!store(spool + "/" + msg + ".msg", record.data(), record.size()) ||
          !store(spool + "/" + msg + ".key", key.data(), key.size()) || !commit_dir(spool)) {
        std::fprintf(stderr, "orbmail_floor: cannot store mail %s\n", msg);
        return 1;
      }
    }
    ++n;
  }
  std::printf("%ld\n", n);
  return 0;
}
