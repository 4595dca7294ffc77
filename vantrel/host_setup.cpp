/*
 * Fills a host's memory region and mailboxes with what a task expects to find, and feeds it
 * console input. host_setup checks the options, copies the user name and temporary directory into
 * the region and queues the start-up messages. Input lines and the end message are encoded into
 * the node's input mailbox, whose number the MSG_START record announces. That number is derived
 * from options.node on each use, so the node must not change after setup.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "vantrel/host.h"

namespace {

// The user table, node table and system record lie in the region in this order, and none may run
// into the next. The + 1 makes room for node 0.
static_assert(far_linear(HOST_USER_TABLE) + (HOST_MAX_NODE + 1) * USER_RECORD_SIZE <=
              far_linear(HOST_NODE_TABLE));
static_assert(far_linear(HOST_NODE_TABLE) + (HOST_MAX_NODE + 1) * NODE_RECORD_SIZE <=
              far_linear(HOST_SYSTEM_RECORD));
static_assert(far_linear(HOST_SYSTEM_RECORD) + HOST_SYSTEM_RECORD_SIZE <= REGION_SIZE);
static_assert(SYSTEM_TEMP_DIR_OFFSET < HOST_SYSTEM_RECORD_SIZE);

// Longest names the tables take: a user name as BBS user records hold it,
// and a temporary directory that fits the rest of the system record.
constexpr std::size_t MAX_USER_NAME = 35;
// The last byte is kept for the terminating NUL.
constexpr std::size_t MAX_TEMP_DIR = HOST_SYSTEM_RECORD_SIZE - SYSTEM_TEMP_DIR_OFFSET - 1;

Message startup_message(uint16_t code, const Host& host) {
  StartupRecord r{};
  r.code = code;
  // Messages with any other code carry only the code; their remaining fields stay zero.
  if (code == MSG_START) {
    r.node = host.options.node;
    r.input_mailbox = host_input_mailbox(host);
    r.second_mailbox = static_cast<uint16_t>(HOST_SECOND_MAILBOX_BASE + host.options.node);
    r.user_table = HOST_USER_TABLE;
    r.node_table = HOST_NODE_TABLE;
    r.extra_word = HOST_MAX_NODE + 1;
    r.system_record = HOST_SYSTEM_RECORD;
  }
  Message m(STARTUP_RECORD_SIZE);
  encode_startup_record(r, m.data());
  return m;
}

}  // namespace

uint16_t host_input_mailbox(const Host& host) {
  return static_cast<uint16_t>(HOST_INPUT_MAILBOX_BASE + host.options.node);
}

bool host_setup(Host* host) {
  HostOptions& o = host->options;
  // The node comes first because it indexes the user table below. All checks return before the
  // region or a mailbox is touched.
  if (o.node > HOST_MAX_NODE) {
    std::fprintf(stderr, "vantrel: node %u: nodes run from 0 to %u\n", o.node, HOST_MAX_NODE);
    return false;
  }
  if (o.user.size() > MAX_USER_NAME || o.user.find('\0') != std::string::npos) {
    std::fprintf(stderr, "vantrel: user name longer than %zu characters\n", MAX_USER_NAME);
    return false;
  }
  // The mailer appends file names to the directory directly.
  if (o.temp_dir.empty() || (o.temp_dir.back() != '\\' && o.temp_dir.back() != '/')) o.temp_dir += '\\';
  // Measured after the separator is added: 519 characters without one count as 520.
  if (o.temp_dir.size() > MAX_TEMP_DIR || o.temp_dir.find('\0') != std::string::npos) {
    std::fprintf(stderr, "vantrel: temporary directory longer than %zu characters\n", MAX_TEMP_DIR);
    return false;
  }
  uint8_t* user = host->region + far_linear(HOST_USER_TABLE) + o.node * USER_RECORD_SIZE;
  std::memcpy(user, o.user.c_str(), o.user.size() + 1);
  uint8_t* system = host->region + far_linear(HOST_SYSTEM_RECORD);
  std::memcpy(system + SYSTEM_TEMP_DIR_OFFSET, o.temp_dir.c_str(), o.temp_dir.size() + 1);

  auto& startup = host->mailboxes[MAILBOX_STARTUP];
  // Queued ahead of the start-up record, in the order given.
  for (uint16_t code : o.before_start) startup.push_back(startup_message(code, *host));
  if (o.send_start) startup.push_back(startup_message(MSG_START, *host));
  return true;
}

void host_input_line(Host* host, const std::string& line) {
  TaskMessage m;
  m.code = MSG_TEXT;
  m.node = host->options.node;
  // A longer line is cut, not split over messages, leaving one byte for the NUL.
  const std::size_t n = std::min(line.size(), TASK_TEXT_SIZE - 1);
  std::memcpy(m.text, line.data(), n);
  m.text[n] = '\0';
  Message bytes(TASK_MESSAGE_SIZE);
  bytes.resize(encode_task_message(m, bytes.data()));
  host->mailboxes[host_input_mailbox(*host)].push_back(std::move(bytes));
}

Message host_end_message(const Host& host) {
  TaskMessage m;
  m.code = MSG_END;
  m.node = host.options.node;
  m.text[0] = '\0';
  Message bytes(TASK_MESSAGE_SIZE);
  bytes.resize(encode_task_message(m, bytes.data()));
  return bytes;
}

void host_input_end(Host* host) {
  // A second call queues nothing, so the task gets one end message from here.
  if (host->input_ended) return;
  host->input_ended = true;
  host->mailboxes[host_input_mailbox(*host)].push_back(host_end_message(*host));
}
