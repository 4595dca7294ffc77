/*
 * Answers one interrupt of the task by changing its registers in place. A BBS call first finishes
 * the service requests left by earlier sends, then is dispatched on AH. A send to the BBS's own
 * mailbox is acted on as console text or queued as a service request, while a send to another
 * mailbox waits there until function 0Ch takes it. A held receive leaves registers and mailboxes
 * as they were, so the caller can repeat the same call later.
 */
#include <time.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/little_endian.h"
#include "vantrel/console_text.h"
#include "vantrel/host.h"
#include "vantrel/mail_spool.h"

namespace {

constexpr uint16_t INT_DOS = 0x21;
constexpr uint16_t INT_BBS = 0x62;
constexpr uint16_t RECEIVE_AGAIN = 0xFFFE;
constexpr uint16_t HANDLE_BASE = 0x0100;  // task handle: base + node

uint16_t task_handle(const Host& host) { return static_cast<uint16_t>(HANDLE_BASE + host.options.node); }

// Does no bounds check itself: the address and the full length to be used must have passed check
// first.
uint8_t* at(Host* host, FarAddr a) { return host->region + far_linear(a); }

// Checks a far address and length handed over by the task; reports a bad one.
bool check(FarAddr a, uint32_t length, const char* what, unsigned function) {
  if (far_fits(a, length)) return true;
  std::fprintf(stderr,
               "vantrel: function %02Xh: %s at %04X:%04X, %u bytes, lies outside "
               "conventional memory; refused\n",
               function, what, far_segment(a), far_offset(a), length);
  return false;
}

// Blocks the whole host while it sleeps. At 55 ms a unit, 20 units make 1100 ms: 1 second and
// 100000000 ns.
void pause_units(const Host& host, unsigned units) {
  const unsigned long ms = static_cast<unsigned long>(units) * host.options.pause_ms;
  if (ms == 0) return;
  struct timespec t;
  t.tv_sec = static_cast<time_t>(ms / 1000);
  t.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // An interrupting signal makes nanosleep store the time left in t, so the loop sleeps only the
  // remainder.
  while (nanosleep(&t, &t) != 0) {
  }
}

// The printable form of a fixed-width name field.
std::string field_text(const uint8_t* p, std::size_t width) {
  // strnlen bounds the scan, since a name that fills its field has no NUL after it.
  return console_render(p, strnlen(reinterpret_cast<const char*>(p), width));
}

uint16_t store_mail(Host* host, const ServiceRequest& r) {
  constexpr unsigned fn = 0x0B;
  if (!check(r.length_word, 2, "mail length word", fn)) return ADDRESS_REFUSED;
  const uint16_t length = load_u16le(at(host, r.length_word));
  if (!check(r.data, MAIL_RECORD_SIZE, "mail record", fn) || !check(r.key, MAIL_KEY_SIZE, "mail key", fn))
    return ADDRESS_REFUSED;
  uint8_t record[MAIL_RECORD_SIZE];
  uint8_t key[MAIL_KEY_SIZE];
  // Working on copies keeps the length test, the spool and the log line on the same bytes.
  std::memcpy(record, at(host, r.data), sizeof record);
  std::memcpy(key, at(host, r.key), sizeof key);
  // The key carries a length of its own at bytes 4 and 5; it and the separate length word must
  // both match the record size.
  const uint16_t key_length = load_u16le(key + 4);
  if (length != MAIL_RECORD_SIZE || key_length != MAIL_RECORD_SIZE) {
    std::fprintf(stderr, "vantrel: mail of length %u (key says %u) refused: a mail record holds %zu bytes\n",
                 length, key_length, MAIL_RECORD_SIZE);
    return MAIL_BAD_LENGTH;
  }
  std::string path;
  if (!spool_store(host->options.spool, record, key, &path)) return MAIL_NOT_STORED;
  // The recipient's name starts the record and the sender's follows at offset 32.
  std::fprintf(stderr, "vantrel: mail from %s to %s stored as %s\n", field_text(record + 32, MAIL_NAME_SIZE).c_str(),
               field_text(record, MAIL_NAME_SIZE).c_str(), path.c_str());
  return MAIL_STORED;
}

// Carries out one service request; false when the task could never learn
// that it is done (its completion word lies outside conventional memory).
bool run_service(Host* host, const ServiceMessage& s) {
  constexpr unsigned fn = 0x0B;
  // Tested before anything else, so no mail is stored for a request whose end cannot be signalled.
  if (!check(s.completion, 2, "completion word", fn)) return false;
  // With a bad request block there is nowhere to put a result, yet the completion word is still
  // set and the task goes on.
  if (check(s.request, SERVICE_REQUEST_SIZE, "service request block", fn)) {
    ServiceRequest r;
    decode_service_request(at(host, s.request), &r);
    uint16_t result;
    if (s.handle != task_handle(*host)) {
      std::fprintf(stderr, "vantrel: service request quoting handle %04X, not the task's %04X; refused\n", s.handle,
                   task_handle(*host));
      result = SERVICE_WRONG_HANDLE;
    } else if (r.service == SVC_MAIL && r.operation == MAIL_OP_SEND) {
      result = store_mail(host, r);
    } else {
      std::fprintf(stderr, "vantrel: service %u operation %u is not offered\n", r.service, r.operation);
      result = SERVICE_UNKNOWN;
    }
    // Written ahead of the completion word, so that word never announces a result that is not
    // there yet.
    store_u16le(at(host, s.request) + SERVICE_RESULT_OFFSET, result);
  }
  store_u16le(at(host, s.completion), 1);
  return true;
}

// A message to the BBS itself: console text or a service request.
void bbs_message(Host* host, const Message& m) {
  // A message too short to hold a code word counts as code 0.
  const uint16_t code = m.size() >= 2 ? load_u16le(m.data()) : 0;
  if (code == MSG_TEXT) {
    // Without the size test, a message shorter than the header would wrap this unsigned
    // subtraction to a huge length.
    const std::size_t text = m.size() > TASK_MESSAGE_HEADER ? m.size() - TASK_MESSAGE_HEADER : 0;
    const std::string shown = console_render(m.data() + TASK_MESSAGE_HEADER, text);
    std::fwrite(shown.data(), 1, shown.size(), host->console);
    // Flushed at once so that a prompt without a line end shows before the task goes on to wait
    // for input.
    std::fflush(host->console);
  } else if (code == MSG_SERVICE && m.size() >= SERVICE_MESSAGE_SIZE) {
    ServiceMessage s;
    decode_service_message(m.data(), &s);
    host->services.push_back(s);
  } else {
    std::fprintf(stderr, "vantrel: message of code %u and %zu bytes to the BBS ignored\n", code, m.size());
  }
}

void trace(const Host& host, uint16_t interrupt, const Regs& in, const Regs& out) {
  if (!host.options.trace) return;
  std::fprintf(stderr,
               "vantrel: trace %02Xh/%02Xh AX=%04X BX=%04X CX=%04X DX=%04X SI=%04X DI=%04X DS=%04X "
               "ES=%04X -> AX=%04X BX=%04X\n",
               interrupt, in.ax >> 8, in.ax, in.bx, in.cx, in.dx, in.si, in.di, in.ds, in.es, out.ax, out.bx);
}

// Function 0Ch. Held when the node's input mailbox is empty and the operator
// may still type.
CallOutcome receive(Host* host, Regs* r) {
  const FarAddr buffer = far_make(r->ds, r->si);
  // Refused before the queue is touched, so a bad buffer does not cost the task a message.
  if (!check(buffer, r->cx, "receive buffer", 0x0C)) {
    r->ax = ADDRESS_REFUSED;
    return CallOutcome::Answered;
  }
  auto& queue = host->mailboxes[r->dx];
  if (queue.empty()) {
    if (r->dx != host_input_mailbox(*host)) {
      // Nothing can arrive here while the task waits: let it ask again.
      pause_units(*host, 1);
      r->ax = RECEIVE_AGAIN;
      return CallOutcome::Answered;
    }
    if (!host->input_ended) return CallOutcome::Held;
    // The operator has gone: every further wait for input is ended too.
    queue.push_back(host_end_message(*host));
  }
  const Message m = std::move(queue.front());
  queue.pop_front();
  // The message is already off the queue, so what does not fit is lost: 100 bytes into a CX of 80
  // give AX 80 and drop the last 20.
  const std::size_t n = std::min<std::size_t>(m.size(), r->cx);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n > 0) std::memcpy(at(host, buffer), m.data(), n);
  // A message cut to the buffer still ends its text there.
  if (n < m.size() && n > TASK_MESSAGE_HEADER) at(host, buffer)[n - 1] = 0;
  r->ax = static_cast<uint16_t>(n);
  return CallOutcome::Answered;
}

CallOutcome bbs_function(Host* host, Regs* r) {
  const unsigned fn = r->ax >> 8;
  switch (fn) {
    case 0x05:
      pause_units(*host, r->bx);
      r->ax = 0;
      break;
    case 0x0A: {
      // Looked up with find, so that asking about an unused mailbox does not create it.
      const auto it = host->mailboxes.find(r->dx);
      const std::size_t n = it == host->mailboxes.end() ? 0 : it->second.size();
      // Capped because 65536 waiting messages would otherwise wrap to 0 in AX.
      r->ax = static_cast<uint16_t>(std::min<std::size_t>(n, 0xFFFF));
      break;
    }
    case 0x0B: {
      const FarAddr message = far_make(r->ds, r->si);
      if (!check(message, r->cx, "message", fn)) {
        r->ax = ADDRESS_REFUSED;
        break;
      }
      // Copied out of the region, so the task may reuse its buffer as soon as the send returns.
      Message m(at(host, message), at(host, message) + r->cx);
      if (r->dx == MAILBOX_BBS) {
        bbs_message(host, m);
      } else {
        host->mailboxes[r->dx].push_back(std::move(m));
      }
      r->ax = 0;
      break;
    }
    case 0x0C:
      return receive(host, r);
    case 0x11:
    case 0x12: {
      const FarAddr variable = far_make(r->es, r->bx);
      if (!check(variable, 4, "task variable", fn)) {
        r->ax = ADDRESS_REFUSED;
        break;
      }
      const uint16_t handle = task_handle(*host);
      // Function 11h stores two words at ES:BX, the handle and then the node; 12h only has its
      // address checked and writes nothing.
      if (fn == 0x11) {
        store_u16le(at(host, variable), handle);
        store_u16le(at(host, variable) + 2, host->options.node);
      }
      r->ax = fn == 0x11 ? handle : 0;
      break;
    }
    case 0x07:
    case 0x0F:
    case 0x16:
    case 0x17:
      // Functions the system does not use: their buffers are checked, and
      // nothing else happens.
      r->ax = check(far_make(r->es, r->bx), r->cx, "buffer", fn) ? 0 : ADDRESS_REFUSED;
      break;
    case 0x14:
    case 0x15:
      r->ax = check(far_make(r->ds, r->dx), r->cx, "buffer", fn) ? 0 : ADDRESS_REFUSED;
      break;
    default:
      r->ax = 0;
      break;
  }
  return CallOutcome::Answered;
}

}  // namespace

// Interrupts other than these two come back answered with their registers unchanged, as do DOS
// calls other than AH 80h.
CallOutcome host_call(Host* host, uint16_t interrupt, Regs* r) {
  // Kept for the trace, since the call overwrites the registers it came with.
  const Regs in = *r;
  CallOutcome outcome = CallOutcome::Answered;
  if (interrupt == INT_DOS) {
    if ((r->ax >> 8) == 0x80) {
      r->ax = HOST_SIGNATURE;
      r->bx = HOST_VERSION;
    }
  } else if (interrupt == INT_BBS) {
    // Requests taken with an earlier send are done while the task waits in
    // its next call.
    while (!host->services.empty()) {
      // Copied, because a reference to the front would dangle after the pop.
      const ServiceMessage s = host->services.front();
      host->services.pop_front();
      if (!run_service(host, s)) {
        std::fputs("vantrel: the task waits for a request that cannot complete; ending it\n", stderr);
        return CallOutcome::EndTask;
      }
    }
    outcome = bbs_function(host, r);
  }
  // A held call is traced only once it is answered, so its repeats do not fill the log.
  if (outcome == CallOutcome::Answered) trace(*host, interrupt, in, *r);
  return outcome;
}
