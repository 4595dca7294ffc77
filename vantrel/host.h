// The stand-in Vantrel BBS kernel: one node, one task.
//
// The host keeps the kernel's side of conventional memory (the per-node user
// and node tables and the system record, from HOST_SEGMENT up), the
// mailboxes, and the console of its node. It touches the region only while
// the task has a call outstanding; every far address and length the task
// hands it is checked against the region first, and a bad one is refused
// with a message on standard error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "bbslink/bbs_records.h"
#include "bbslink/vantrel_link.h"

constexpr uint16_t HOST_MAX_NODE = 63;

struct HostOptions {
  uint16_t node = 1;
  std::string user = "Sysop";          // the user on the node, the mail's sender
  std::string temp_dir = ".\\";        // DOS path; always ends in a separator
  std::string spool = "spool";         // host directory of stored mails
  unsigned pause_ms = 55;              // one pause unit: one PC timer tick
  bool send_start = true;              // false: never send the start-up record
  std::vector<uint16_t> before_start;  // codes of messages sent to mailbox 1 first
  bool trace = false;                  // every call and answer on standard error
  bool stay = false;                   // the end of input does not end the task; SIGTERM and SIGINT do
};

// Where the kernel's tables lie and which mailboxes a node uses.
constexpr FarAddr HOST_USER_TABLE = far_make(HOST_SEGMENT, 0);
constexpr FarAddr HOST_NODE_TABLE = far_make(HOST_SEGMENT + 0x0A00, 0);
constexpr FarAddr HOST_SYSTEM_RECORD = far_make(HOST_SEGMENT + 0x0C00, 0);
constexpr uint32_t HOST_SYSTEM_RECORD_SIZE = 4096;
constexpr uint16_t HOST_INPUT_MAILBOX_BASE = 16;   // + node
constexpr uint16_t HOST_SECOND_MAILBOX_BASE = 80;  // + node
constexpr uint16_t HOST_SIGNATURE = 0x1956;
constexpr uint16_t HOST_VERSION = 0x0700;          // BX of the installation check

// Result words of the mail service.
constexpr uint16_t MAIL_STORED = 0;
constexpr uint16_t MAIL_NOT_STORED = 1;      // the spool could not be written
constexpr uint16_t MAIL_BAD_LENGTH = 2;      // length word or key length is not 8316
constexpr uint16_t SERVICE_WRONG_HANDLE = 0xFFFD;  // not the handle function 11h gave
constexpr uint16_t SERVICE_UNKNOWN = 0xFFFE;
constexpr uint16_t ADDRESS_REFUSED = 0xFFFF; // also AX of a refused call

using Message = std::vector<uint8_t>;

struct Host {
  HostOptions options;
  uint8_t* region = nullptr;  // REGION_SIZE bytes
  std::map<uint16_t, std::deque<Message>> mailboxes;
  std::deque<ServiceMessage> services;  // taken with a send, done at the next call
  bool input_ended = false;  // the operator's input has ended
  FILE* console = stdout;    // where the node's console text goes
};

// Fills the kernel's tables for the node and queues the messages for mailbox
// 1 (the --before-start codes, then the start-up record unless switched off).
// False with a message when an option does not fit its table.
bool host_setup(Host* host);

// What became of a call.
enum class CallOutcome {
  Answered,  // *r holds the registers to return
  Held,      // a receive on the empty input mailbox: call again when input came
  EndTask,   // the task cannot go on (a request that can never complete)
};
CallOutcome host_call(Host* host, uint16_t interrupt, Regs* r);

// A line typed at the node (without its line end) becomes one console input
// message; the end of input becomes the end message.
void host_input_line(Host* host, const std::string& line);
void host_input_end(Host* host);
Message host_end_message(const Host& host);

uint16_t host_input_mailbox(const Host& host);
