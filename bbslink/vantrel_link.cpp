/*
 * Carries the task's interrupts to the BBS process: the registers go out as one packet on a
 * socket, and the reply packet overwrites them. The first interrupt attaches by itself, and one
 * process-wide Link remembers the outcome, so success or failure is settled once. Failing to
 * attach leaves the registers untouched, whereas losing the channel afterwards ends the program.
 */
#include "bbslink/vantrel_link.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/little_endian.h"

namespace {

void put_regs(const Regs& r, uint8_t* p) {
  // The order of this array is the packet format; get_regs must list the registers in the same
  // order.
  const uint16_t v[8] = {r.ax, r.bx, r.cx, r.dx, r.si, r.di, r.ds, r.es};
  for (int i = 0; i < 8; ++i) store_u16le(p + 2 * i, v[i]);
}

void get_regs(const uint8_t* p, Regs* r) {
  uint16_t* v[8] = {&r->ax, &r->bx, &r->cx, &r->dx, &r->si, &r->di, &r->ds, &r->es};
  for (int i = 0; i < 8; ++i) *v[i] = load_u16le(p + 2 * i);
}

struct Link {
  // Kept apart from region so that a failed attempt is remembered too and not repeated.
  bool tried = false;
  int channel = -1;
  uint8_t* region = nullptr;
  LinkObserver observer = nullptr;
};

Link the_link;

// Parses "<fd>,<fd>"; false unless both are plain non-negative numbers.
bool parse_fds(const char* text, int* channel, int* region) {
  char* end = nullptr;
  // strtol reports overflow through errno and does not clear it on success, so an old value would
  // look like a failure.
  errno = 0;
  const long a = std::strtol(text, &end, 10);
  if (end == text || *end != ',' || errno != 0 || a < 0 || a > 65535) return false;
  const char* second = end + 1;
  const long b = std::strtol(second, &end, 10);
  if (end == second || *end != '\0' || errno != 0 || b < 0 || b > 65535) return false;
  *channel = static_cast<int>(a);
  *region = static_cast<int>(b);
  return true;
}

bool is_seqpacket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  // The packet type matters because a single recv must yield exactly one answer; a stream socket
  // could split or join them.
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_SEQPACKET;
}

[[noreturn]] void link_lost() {
  std::fputs("Vantrel BBS link lost.\n", stderr);
  std::exit(1);
}

}  // namespace

void link_encode_call(uint16_t interrupt, const Regs& r, uint8_t out[LINK_CALL_SIZE]) {
  store_u16le(out, interrupt);
  put_regs(r, out + 2);
}

void link_decode_call(const uint8_t in[LINK_CALL_SIZE], uint16_t* interrupt, Regs* r) {
  *interrupt = load_u16le(in);
  get_regs(in + 2, r);
}

void link_encode_answer(const Regs& r, uint8_t out[LINK_ANSWER_SIZE]) { put_regs(r, out); }

void link_decode_answer(const uint8_t in[LINK_ANSWER_SIZE], Regs* r) { get_regs(in, r); }

bool link_attach() {
  if (the_link.tried) return the_link.region != nullptr;
  the_link.tried = true;
  const char* env = std::getenv(LINK_ENV);
  int channel = -1;
  int region_fd = -1;
  if (env == nullptr || !parse_fds(env, &channel, &region_fd)) return false;
  if (!is_seqpacket(channel)) return false;
  struct stat st;
  // The size must match exactly, since touching mapped pages beyond the end of a shorter file
  // would raise a signal.
  if (fstat(region_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != REGION_SIZE) return false;
  void* map = mmap(nullptr, REGION_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, region_fd, 0);
  if (map == MAP_FAILED) return false;
  // The mapping stays; the region descriptor is no longer needed.
  close(region_fd);
  fcntl(channel, F_SETFD, FD_CLOEXEC);
  the_link.channel = channel;
  the_link.region = static_cast<uint8_t*>(map);
  return true;
}

uint8_t* link_region() { return the_link.region; }

void link_interrupt(uint16_t interrupt, Regs* r) {
  if (!link_attach()) return;
  // The answer overwrites *r, so the observer needs this copy of the call.
  const Regs sent = *r;
  uint8_t call[LINK_CALL_SIZE];
  link_encode_call(interrupt, *r, call);
  ssize_t n;
  do {
    // Without MSG_NOSIGNAL, a closed channel would raise SIGPIPE and by default end the program
    // before link_lost could write its message.
    n = send(the_link.channel, call, sizeof call, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof call)) link_lost();
  // The spare byte exposes an oversized packet: it reads as 17 bytes instead of being cut to a
  // plausible 16. A closed channel reads as 0, and both end in link_lost.
  uint8_t answer[LINK_ANSWER_SIZE + 1];
  do {
    n = recv(the_link.channel, answer, sizeof answer, 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(LINK_ANSWER_SIZE)) link_lost();
  link_decode_answer(answer, r);
  if (the_link.observer != nullptr) the_link.observer(interrupt, sent, *r);
}

void link_observe(LinkObserver observer) { the_link.observer = observer; }
