#include <cstdio>
#include <cstdlib>

#include "bbstask/bbs_calls.h"
#include "bbstask/far_memory.h"
#include "bbstask/task.h"
#include "platform/dos/dos_clock.h"

namespace {

constexpr int START_WAIT_SECONDS = 20;

// Outside conventional memory: what a table entry past its end becomes, so
// that every later use refuses it.
constexpr FarAddr NOWHERE = far_make(0xFFFF, 0xFFFF);

TaskState state;

FarAddr table_entry(FarAddr table, uint16_t node, uint32_t entry_size) {
  FarAddr entry;
  return far_advance(table, node * entry_size, &entry) ? entry : NOWHERE;
}

bool read_text(FarAddr a, uint32_t skip, const char* what, char* buf, std::size_t size) {
  FarAddr at;
  if (far_advance(a, skip, &at) && far_read_string(at, buf, size)) return true;
  buf[0] = '\0';
  std::fprintf(stderr, "Vantrel BBS gave a %s at %04X:%04X outside conventional memory; refused.\n",
               what, far_segment(a), far_offset(a));
  return false;
}

}  // namespace

const TaskState& task_state() { return state; }

uint16_t task_startup() {
  if (bbs_installed() == 0) {
    // No console to write to: the message goes where a Linux program's own
    // failures go.
    std::fputs("Vantrel BBS not running.\n", stderr);
    std::exit(TASK_EXIT_NO_BBS);
  }
  state.handle_variable = TASK_HANDLE_VAR_ADDR;
  state.handle = bbs_task_handle(state.handle_variable);
  bbs_second_startup(state.handle_variable);

  StartupRecord record{};
  uint8_t bytes[STARTUP_RECORD_SIZE];
  encode_startup_record(record, bytes);
  far_write(TASK_STARTUP_ADDR, bytes, sizeof bytes);
  // The deadline is tested only in passes in which no message waits, so a
  // stream of other messages cannot end the wait early.
  const int64_t deadline = dos_time() + START_WAIT_SECONDS;
  while (record.code != MSG_START) {
    if (bbs_poll(MAILBOX_STARTUP) != 0) {
      bbs_receive(MAILBOX_STARTUP, TASK_STARTUP_ADDR, STARTUP_RECORD_SIZE);
      far_read(TASK_STARTUP_ADDR, bytes, sizeof bytes);
      decode_startup_record(bytes, &record);
      if (record.code == MSG_END) std::exit(0);
    } else if (dos_time() > deadline) {
      std::exit(TASK_EXIT_NO_START);
    } else {
      bbs_yield();
    }
  }
  state.node = record.node;
  state.input_mailbox = record.input_mailbox;
  state.second_mailbox = record.second_mailbox;
  state.user_record = table_entry(record.user_table, record.node, USER_RECORD_SIZE);
  state.node_record = table_entry(record.node_table, record.node, NODE_RECORD_SIZE);
  state.extra_word = record.extra_word;
  state.system_record = record.system_record;
  return state.node;
}

bool task_user_name(char* buf, std::size_t size) {
  return read_text(state.user_record, 0, "user record", buf, size);
}

bool task_temp_dir(char* buf, std::size_t size) {
  return read_text(state.system_record, SYSTEM_TEMP_DIR_OFFSET, "system record", buf, size);
}
