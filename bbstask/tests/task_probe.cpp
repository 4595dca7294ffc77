// A small task for testing the task library against the stand-in BBS.
//
// It starts up, then obeys one command per console input line and answers
// on the console:
//   print TEXT      task_printf("%s", TEXT), then "count N" with its result
//   format N        "%d|%05d|%s" with N, N and "end"
//   repeat N        N times 'x' through "%s", then "count N" with the result
//   glyphs          text with CP437 letters, a box drawing and an escape byte
//   getline MAX     reads the next line with that maximum: "got N [TEXT]"
//   user, temp      the node's user name and the temporary directory
//   state           node, mailboxes and handle from the start-up
//   mail            submits a fixed mail: "mail result R"
//   selfsend TEXT   sends TEXT to mailbox 5, polls and receives it back
//   badsend         sends a message from outside conventional memory
//   badmail         submits a mail whose record lies outside it
//   badcompletion   a service request whose completion word lies outside it
//   badhandle       a mail submission quoting a handle not the task's
//   quit N          ends with status N
// With --step-clock the DOS clock stands at 16 October 1994 14:05:00 and
// moves one second on every yield, so waits measured in seconds pass
// without real time passing; --slow-receive (with it) also moves the clock
// 30 seconds on every receive.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bbstask/bbs_calls.h"
#include "bbstask/date_now.h"
#include "bbstask/far_memory.h"
#include "bbstask/task.h"
#include "platform/dos/dos_clock.h"

namespace {

constexpr FarAddr OUTSIDE = far_make(0xFFFF, 0xFFF0);  // 0x10FFE0, past 1 MiB

int clock_seconds = 0;
int receive_seconds = 0;

void step_clock(uint16_t interrupt, const Regs& call, const Regs&) {
  if (interrupt != 0x62) return;
  const unsigned fn = call.ax >> 8;
  if (fn == 0x01) clock_seconds += 1;
  if (fn == 0x0C) clock_seconds += receive_seconds;
  dos_clock_fix(1994, 10, 16, 14, 5, clock_seconds);
}

void copy_field(char* field, std::size_t width, const char* text) {
  std::memset(field, 0, width);
  std::memcpy(field, text, std::min(width, std::strlen(text)));
}

// The fixed mail: a 32-character addressee (no NUL in the field), the node
// user as sender, and the date of the DOS clock.
void send_mail() {
  MailRecord mail;
  std::memset(&mail, 0, sizeof mail);
  const char* to = "Abcdefghijklmnopqrstuvwxyz Long Name";
  copy_field(mail.addressee, MAIL_NAME_SIZE, to);
  char sender[64];
  task_user_name(sender, sizeof sender);
  copy_field(mail.sender, MAIL_NAME_SIZE, sender);
  copy_field(mail.subject, MAIL_SUBJECT_SIZE, "CD File: TOOLS.ZIP");
  copy_field(mail.file_name, MAIL_FILE_SIZE, "CD00042");
  DateTime now;
  date_now(&now);
  mail.date = now.day_number;
  mail.time = now.time_word;
  mail.kind = 1;
  std::snprintf(mail.body, sizeof mail.body, "\rUser: %s\rDescription:\r\x82t\xE9 tools\r\n", to);
  MailKey key{};
  key.length = MAIL_RECORD_SIZE;
  copy_field(key.name, MAIL_NAME_SIZE, to);
  task_printf("mail result %u\r", task_send_mail(mail, key));
}

// Sends a service message for the request block as task_request fills it,
// with the given handle and completion word.
void send_service(uint16_t handle, FarAddr completion) {
  const FarAddr at = far_push(SERVICE_MESSAGE_SIZE);
  const ServiceMessage m{MSG_SERVICE, TASK_SERVICE_ADDR, handle, completion};
  uint8_t bytes[SERVICE_MESSAGE_SIZE];
  encode_service_message(m, bytes);
  far_write(at, bytes, sizeof bytes);
  bbs_send(MAILBOX_BBS, at, SERVICE_MESSAGE_SIZE);
  far_pop(at);
}

void bad_handle() {
  const FarAddr record = far_push(MAIL_RECORD_SIZE);
  const FarAddr length = far_push(2);
  const FarAddr key = far_push(MAIL_KEY_SIZE);
  far_write_u16(length, MAIL_RECORD_SIZE);
  FarAddr key_length;
  far_advance(key, 4, &key_length);
  far_write_u16(key_length, MAIL_RECORD_SIZE);
  const ServiceRequest r{SVC_MAIL, MAIL_OP_SEND, record, length, key, 0, 0};
  uint8_t block[SERVICE_REQUEST_SIZE];
  encode_service_request(r, block);
  far_write(TASK_SERVICE_ADDR, block, sizeof block);
  const FarAddr completion = far_push(2);
  send_service(static_cast<uint16_t>(task_state().handle + 1), completion);
  uint16_t done = 0;
  while (far_read_u16(completion, &done) && done == 0) bbs_yield();
  uint16_t result = 0;
  FarAddr result_at;
  far_advance(TASK_SERVICE_ADDR, SERVICE_RESULT_OFFSET, &result_at);
  far_read_u16(result_at, &result);
  far_pop(record);
  task_printf("mail result %04X\r", result);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--step-clock") == 0) {
      dos_clock_fix(1994, 10, 16, 14, 5, 0);
      link_observe(step_clock);
    } else if (std::strcmp(argv[i], "--slow-receive") == 0) {
      receive_seconds = 30;
    }
  }
  task_startup();
  char line[1300];
  for (;;) {
    task_getline(line, 1200);
    const std::string command = line;
    const std::string arg = command.find(' ') == std::string::npos ? "" : command.substr(command.find(' ') + 1);
    if (command.rfind("print ", 0) == 0 || command == "print") {
      const int n = task_printf("%s", arg.c_str());
      task_printf("count %d\r", n);
    } else if (command.rfind("repeat ", 0) == 0) {
      const int n = task_printf("%s", std::string(static_cast<std::size_t>(std::atoi(arg.c_str())), 'x').c_str());
      task_printf("count %d\r", n);
    } else if (command.rfind("format ", 0) == 0) {
      const int n = std::atoi(arg.c_str());
      task_printf("%d|%05d|%s\r", n, n, "end");
    } else if (command == "glyphs") {
      task_printf("caf\x82 \xB0\xC4 \x1B[31m\r");
    } else if (command.rfind("getline ", 0) == 0) {
      char got[1300];
      const int n = task_getline(got, std::atoi(arg.c_str()));
      task_printf("got %d [%s]\r", n, got);
    } else if (command == "user" || command == "temp") {
      char text[600];
      const bool ok = command == "user" ? task_user_name(text, sizeof text) : task_temp_dir(text, sizeof text);
      task_printf("%s %s [%s]\r", command.c_str(), ok ? "ok" : "refused", text);
    } else if (command == "state") {
      const TaskState& s = task_state();
      task_printf("node %u input %u second %u handle %04X\r", s.node, s.input_mailbox, s.second_mailbox, s.handle);
    } else if (command.rfind("selfsend ", 0) == 0) {
      constexpr uint16_t mailbox = 5;
      const FarAddr at = far_push(64);
      far_write(at, arg.c_str(), static_cast<uint32_t>(arg.size() + 1));
      bbs_send(mailbox, at, static_cast<uint16_t>(arg.size() + 1));
      const uint16_t waiting = bbs_poll(mailbox);
      far_write(at, "", 1);
      const uint16_t got = bbs_receive(mailbox, at, 64);
      char text[64];
      far_read_string(at, text, sizeof text);
      far_pop(at);
      task_printf("waiting %u got %u [%s] then %u\r", waiting, got, text, bbs_poll(mailbox));
    } else if (command == "mail") {
      send_mail();
    } else if (command == "badsend") {
      task_printf("send %04X\r", bbs_send(MAILBOX_BBS, OUTSIDE, 100));
    } else if (command == "badmail") {
      const FarAddr length = far_push(2);
      far_write_u16(length, MAIL_RECORD_SIZE);
      const FarAddr key = far_push(MAIL_KEY_SIZE);
      task_printf("mail result %04X\r", task_request(SVC_MAIL, MAIL_OP_SEND, OUTSIDE, length, key, 0));
      far_pop(length);
    } else if (command == "badcompletion") {
      send_service(task_state().handle, OUTSIDE);
      for (;;) bbs_yield();
    } else if (command == "badhandle") {
      bad_handle();
    } else if (command.rfind("quit ", 0) == 0) {
      return std::atoi(arg.c_str());
    } else {
      task_printf("unknown command [%s]\r", line);
    }
  }
}
