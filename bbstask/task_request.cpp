/*
 * Passes service requests to the BBS through memory both sides see: the request block goes to its
 * fixed place, a message with its address goes to the BBS mailbox, and the task yields until the
 * completion word turns nonzero. Mail is one such request, whose record, length word and key stay
 * in frames until the call returns.
 */
#include "bbstask/bbs_calls.h"
#include "bbstask/far_memory.h"
#include "bbstask/task.h"

namespace {

constexpr uint16_t NO_FRAME = 0xFFFF;

}  // namespace

uint16_t task_request(uint16_t service, uint16_t operation, FarAddr data,
                      FarAddr length_word, FarAddr key, uint16_t extra) {
  const ServiceRequest request{service, operation, data, length_word, key, extra, 0};
  uint8_t block[SERVICE_REQUEST_SIZE];
  encode_service_request(request, block);
  far_write(TASK_SERVICE_ADDR, block, sizeof block);

  // The completion word and the message live in a frame of the task's
  // memory until the BBS has answered.
  const FarAddr completion = far_push(2);
  const FarAddr message_at = far_push(SERVICE_MESSAGE_SIZE);
  if (completion == 0 || message_at == 0) {
    if (completion != 0) far_pop(completion);
    return NO_FRAME;
  }
  const ServiceMessage message{MSG_SERVICE, TASK_SERVICE_ADDR, task_state().handle, completion};
  uint8_t bytes[SERVICE_MESSAGE_SIZE];
  encode_service_message(message, bytes);
  far_write(message_at, bytes, sizeof bytes);
  bbs_send(MAILBOX_BBS, message_at, SERVICE_MESSAGE_SIZE);

  // far_push zeroed this word before the message went out, so a nonzero value means the BBS has
  // answered.
  uint16_t done = 0;
  while (far_read_u16(completion, &done) && done == 0) bbs_yield();
  // The message was pushed after the completion word, so this releases both.
  far_pop(completion);

  FarAddr result_at;
  uint16_t result = 0;
  far_advance(TASK_SERVICE_ADDR, SERVICE_RESULT_OFFSET, &result_at);
  far_read_u16(result_at, &result);
  return result;
}

uint16_t task_send_mail(const MailRecord& mail, const MailKey& key) {
  const FarAddr record_at = far_push(MAIL_RECORD_SIZE);
  const FarAddr length_at = far_push(2);
  const FarAddr key_at = far_push(MAIL_KEY_SIZE);
  if (record_at == 0 || length_at == 0 || key_at == 0) {
    if (record_at != 0) far_pop(record_at);
    return NO_FRAME;
  }
  uint8_t bytes[MAIL_RECORD_SIZE];
  encode_mail_record(mail, bytes);
  far_write(record_at, bytes, MAIL_RECORD_SIZE);
  far_write_u16(length_at, MAIL_RECORD_SIZE);
  // The buffer can be reused for the key because the record is already copied into its frame.
  encode_mail_key(key, bytes);
  far_write(key_at, bytes, MAIL_KEY_SIZE);
  const uint16_t result = task_request(SVC_MAIL, MAIL_OP_SEND, record_at, length_at, key_at, 0);
  // The record was pushed first, so the length word and key go with it.
  far_pop(record_at);
  return result;
}
