#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bbstask/bbs_calls.h"
#include "bbstask/far_memory.h"
#include "bbstask/task.h"

namespace {

TaskConsoleSink console_sink = nullptr;
TaskConsoleSink console_tap = nullptr;
bool end_received = false;

// Receives the next message of the input mailbox into m; a receive that
// brings nothing leaves code 0.
void receive_input(TaskMessage* m) {
  uint8_t bytes[TASK_INPUT_SIZE];
  // The code is cleared with the text, so a receive that brings nothing
  // cannot hand back the last message sent from this buffer.
  std::memset(bytes, 0, TASK_MESSAGE_HEADER + 1);
  far_write(TASK_MESSAGE_ADDR, bytes, TASK_MESSAGE_HEADER + 1);
  bbs_receive(task_state().input_mailbox, TASK_MESSAGE_ADDR, TASK_INPUT_SIZE);
  if (!far_read(TASK_MESSAGE_ADDR, bytes, TASK_INPUT_SIZE)) std::memset(bytes, 0, sizeof bytes);
  decode_task_message(bytes, TASK_INPUT_SIZE, m);
}

}  // namespace

void task_console_sink(TaskConsoleSink sink) { console_sink = sink; }
void task_console_tap(TaskConsoleSink tap) { console_tap = tap; }

bool task_end_requested() {
  while (!end_received && bbs_poll(task_state().input_mailbox) != 0) {
    TaskMessage m;
    receive_input(&m);
    if (m.code == MSG_END) end_received = true;
  }
  return end_received;
}

int task_printf(const char* format, ...) {
  TaskMessage m;
  m.code = MSG_TEXT;
  m.node = task_state().node;
  va_list args;
  va_start(args, format);
  // Text that does not fit the message is cut to 1295 characters.
  const int n = std::vsnprintf(m.text, sizeof m.text, format, args);
  va_end(args);
  if (n < 0) m.text[0] = '\0';
  if (console_tap != nullptr) console_tap(m.text);
  if (console_sink != nullptr) {
    console_sink(m.text);
    return static_cast<int>(std::strlen(m.text));
  }
  uint8_t bytes[TASK_MESSAGE_SIZE];
  const std::size_t length = encode_task_message(m, bytes);
  far_write(TASK_MESSAGE_ADDR, bytes, static_cast<uint32_t>(length));
  bbs_send(MAILBOX_BBS, TASK_MESSAGE_ADDR, static_cast<uint16_t>(length));
  return static_cast<int>(length - TASK_MESSAGE_HEADER - 1);
}

int task_getline(char* buf, int max) {
  TaskMessage m;
  do {
    receive_input(&m);
    if (m.code == MSG_END) std::exit(0);
  } while (m.code != MSG_TEXT);
  std::size_t length = std::strlen(m.text);
  const std::size_t limit = max > 0 ? static_cast<std::size_t>(max) : 0;
  if (length > limit) length = limit;
  std::memcpy(buf, m.text, length);
  buf[length] = '\0';
  return static_cast<int>(length);
}
