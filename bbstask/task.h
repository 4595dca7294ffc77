// The task's attachment to its node of the Vantrel BBS: start-up, console
// output and line input, and service requests.
//
// task_startup must be called once, before anything else. It ends the
// program itself when the task cannot start: with TASK_EXIT_NO_BBS after
// writing "Vantrel BBS not running.\n" to standard error when no BBS
// answers, with TASK_EXIT_NO_START when no start-up record came within 20
// seconds, and with status 0 when the BBS sent the end message. The BBS may
// also end the task while task_getline waits (status 0). Every end goes
// through the standard exit, so open streams are flushed and closed.
//
// After task_startup the task state stays fixed until the program ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bbslink/bbs_records.h"
#include "bbslink/vantrel_link.h"

// The task did not run: exit statuses that tell it from a normal end.
constexpr int TASK_EXIT_NO_BBS = 2;
constexpr int TASK_EXIT_NO_START = 3;

struct TaskState {
  uint16_t node;
  uint16_t input_mailbox;
  uint16_t second_mailbox;
  uint16_t handle;         // from function 11h
  FarAddr user_record;     // user table + node * USER_RECORD_SIZE
  FarAddr node_record;     // node table + node * NODE_RECORD_SIZE
  uint16_t extra_word;     // word at offset 16 of the start-up record
  FarAddr system_record;
  FarAddr handle_variable; // the 4-byte variable of functions 11h and 12h
};

// Attaches to the node and returns its number.
uint16_t task_startup();

const TaskState& task_state();

// Formats into the message buffer (cut to 1295 characters), sends it to the
// BBS console as one message of text length + 5 bytes, and returns the text
// length. There is no wait for an answer. Console line ends are "\r".
int task_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Waits for the next line of console input, stores at most `max` characters
// of it and a NUL in buf (which holds max + 1 bytes), and returns the number
// stored. The line arrives finished, without line end; nothing is echoed.
int task_getline(char* buf, int max);

// For a task that does not wait for input: reads over the console input
// waiting in the input mailbox, without waiting for more, and tells whether
// the BBS has sent the end message (now or at an earlier call). The lines
// read over are dropped.
bool task_end_requested();

// Console output can be taken aside: while a sink is set, task_printf hands
// it the formatted text (cut as for the BBS) instead of sending it, and
// still returns its length. Null sends to the BBS again.
using TaskConsoleSink = void (*)(const char* text);
void task_console_sink(TaskConsoleSink sink);
// A tap sees every text task_printf formats, wherever it then goes (a sink
// or the BBS). Null removes it.
void task_console_tap(TaskConsoleSink tap);

// Hands the BBS a service request and yields until it is done; returns the
// BBS's result word. The three addresses point into the task's memory and
// must stay valid until the call returns. There is no time-out.
uint16_t task_request(uint16_t service, uint16_t operation, FarAddr data,
                      FarAddr length_word, FarAddr key, uint16_t extra);

// Mail submission: places the record, a length word of 8316 and the key in a
// frame of the task's memory and calls task_request with SVC_MAIL,
// MAIL_OP_SEND and extra word 0. Returns the BBS's result word, or 0xFFFF
// when the frame cannot be had.
uint16_t task_send_mail(const MailRecord& mail, const MailKey& key);

// The name at the start of this node's user record (the mail's sender), and
// the temporary directory of the system record (ends in a separator), cut to
// size - 1 characters. False, with buf empty and a message on standard
// error, when the BBS gave an address outside conventional memory.
bool task_user_name(char* buf, std::size_t size);
bool task_temp_dir(char* buf, std::size_t size);
