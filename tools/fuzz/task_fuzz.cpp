// The task library against a BBS that answers with arbitrary bytes.
//
// The fuzz input is the BBS's side of one session: this file stands in for
// the link (it defines link_attach, link_region and link_interrupt in place
// of the real channel) and answers every interrupt from the input: the
// polls, the start-up records and console messages it delivers (any length,
// any bytes, any table addresses), the task handle, the completion and
// result of a mail submission, and stray writes into conventional memory.
// When the input runs out the BBS ends the task. The session is start-up,
// the user name and the temporary directory, then console lines, each
// echoed and every third one mailed, until the BBS ends the task.
//
// The task library ends the program with exit; the fuzz binary is linked
// with --wrap=exit, so that an exit while a session runs returns here
// instead of ending the fuzzer.
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bbslink/bbs_records.h"
#include "bbstask/task.h"
#include "common/little_endian.h"
#include "bbslink/vantrel_link.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" [[noreturn]] void __real_exit(int status);

namespace {

uint8_t g_region[REGION_SIZE];
const uint8_t* g_in;
std::size_t g_left;
FarAddr g_completion;  // of the service request outstanding, 0 when none
bool g_in_session;
std::jmp_buf g_session_end;

bool take(void* out, std::size_t n) {
  if (g_left < n) {
    g_left = 0;
    return false;
  }
  std::memcpy(out, g_in, n);
  g_in += n;
  g_left -= n;
  return true;
}

uint8_t take8(uint8_t otherwise) {
  uint8_t v;
  return take(&v, 1) ? v : otherwise;
}

uint16_t take16(uint16_t otherwise) {
  uint8_t b[2];
  return take(b, 2) ? load_u16le(b) : otherwise;
}

// A hostile BBS may write anywhere in conventional memory while the task
// has given up the processor.
void maybe_scribble() {
  if ((take8(0) & 0x0F) != 0x0F) return;
  uint8_t where[3];
  if (!take(where, 3)) return;
  const uint32_t at = (static_cast<uint32_t>(where[0]) | where[1] << 8 | (where[2] & 0x0F) << 16);
  const std::size_t n = take8(0) & 0x1F;
  for (std::size_t i = 0; i < n && at + i < REGION_SIZE; ++i) g_region[at + i] = take8(0);
}

uint8_t* region_at(uint16_t segment, uint16_t offset, uint32_t length) {
  const FarAddr a = far_make(segment, offset);
  fuzz_require(far_fits(a, length), "task handed the BBS an address outside conventional memory");
  return g_region + far_linear(a);
}

// The next message of a mailbox: its length, then its bytes; the end
// message once the input is gone.
uint16_t deliver(uint16_t segment, uint16_t offset, uint16_t size) {
  uint8_t* buf = region_at(segment, offset, size);
  const uint16_t length = static_cast<uint16_t>(take16(0) % (size + 1u));
  if (g_left == 0 || length == 0) {
    fuzz_require(size >= 2, "receive buffer too small for a message code");
    buf[0] = MSG_END & 0xFF;
    buf[1] = MSG_END >> 8;
    return 2;
  }
  for (uint16_t i = 0; i < length; ++i) buf[i] = take8(0);
  const uint8_t again = take8(0);
  return again == 0xFE ? 0xFFFE : length;
}

// What the task sends must be one of its own messages, well formed.
void accept(uint16_t mailbox, uint16_t segment, uint16_t offset, uint16_t length) {
  fuzz_require(mailbox == MAILBOX_BBS, "task sent to a mailbox other than the BBS's");
  const uint8_t* m = region_at(segment, offset, length);
  const uint16_t code = load_u16le(m);
  if (code == MSG_SERVICE) {
    fuzz_require(length == SERVICE_MESSAGE_SIZE, "service message of the wrong length");
    ServiceMessage s;
    decode_service_message(m, &s);
    fuzz_require(far_fits(s.completion, 2) && far_fits(s.request, SERVICE_REQUEST_SIZE),
                 "service message names memory outside the region");
    g_completion = s.completion;
    return;
  }
  fuzz_require(code == MSG_TEXT, "task sent a message of an unknown code");
  fuzz_require(length > TASK_MESSAGE_HEADER && length <= TASK_MESSAGE_SIZE, "text message of a bad length");
  fuzz_require(m[length - 1] == 0 && std::memchr(m + TASK_MESSAGE_HEADER, 0, length - 1 - TASK_MESSAGE_HEADER) == nullptr,
               "text message not ending at its NUL");
}

// Answers the task's yield while a service request is outstanding.
void maybe_complete() {
  if (g_completion == 0) return;
  const uint8_t done = g_left == 0 ? 1 : take8(1);
  if (done == 0) return;
  uint8_t* word = g_region + far_linear(g_completion);
  word[0] = done;
  word[1] = 0;
  g_completion = 0;
}

// One task session; every local is plain data, as an exit leaves it by
// longjmp.
void session() {
  task_startup();
  char text[TASK_TEXT_SIZE];
  task_user_name(text, 64);
  task_temp_dir(text, 256);
  MailRecord mail;
  MailKey key;
  for (int n = 0;; ++n) {
    char line[80];
    const int got = task_getline(line, 79);
    fuzz_require(got >= 0 && got <= 79 && line[got] == '\0' && std::strlen(line) == static_cast<std::size_t>(got),
                 "task_getline broke its length contract");
    task_printf("%s\r", line);
    if (n % 3 == 2) {
      std::memset(&mail, 0, sizeof mail);
      std::memset(&key, 0, sizeof key);
      std::memcpy(mail.addressee, line, std::strlen(line) < MAIL_NAME_SIZE ? std::strlen(line) : MAIL_NAME_SIZE);
      std::memcpy(mail.body, line, std::strlen(line));
      key.length = MAIL_RECORD_SIZE;
      task_send_mail(mail, key);
    }
  }
}

}  // namespace

extern "C" [[noreturn]] void __wrap_exit(int status) {
  if (g_in_session) std::longjmp(g_session_end, 1);
  __real_exit(status);
}

bool link_attach() { return true; }

uint8_t* link_region() { return g_region; }

void link_interrupt(uint16_t interrupt, Regs* r) {
  const uint8_t function = static_cast<uint8_t>(r->ax >> 8);
  if (interrupt == 0x21) {
    if (r->ax == 0x8000) {
      r->ax = 0x1956;
      r->bx = 1;
    }
    return;
  }
  fuzz_require(interrupt == 0x62, "task raised an interrupt other than 21h and 62h");
  switch (function) {
    case 0x01:  // yield: the BBS runs, and may answer the request outstanding
      maybe_scribble();
      maybe_complete();
      break;
    case 0x0A:  // poll
      maybe_scribble();
      r->ax = g_left == 0 ? 1 : take8(1);
      break;
    case 0x0B: accept(r->dx, r->ds, r->si, r->cx); break;
    case 0x0C: r->ax = deliver(r->ds, r->si, r->cx); break;
    default: r->ax = take16(0); break;
  }
}

void link_observe(LinkObserver) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::memset(g_region, 0, sizeof g_region);
  g_in = data;
  g_left = size;
  g_completion = 0;
  g_in_session = true;
  if (setjmp(g_session_end) == 0) session();
  g_in_session = false;
  return 0;
}
