/*
 * Moves each BBS record between its struct and its packed bytes, one field at a time at literal
 * offsets, through the little-endian load and store helpers. An encode and its decode repeat the
 * same offsets, so a layout change has to be made in both of them and in the size constants that
 * the assertions tie together. The fixed-size records need a buffer of the full size. Only the
 * task message varies: its encode returns the length to send, and its decode takes the length
 * received.
 */
#include "bbslink/bbs_records.h"

#include <cstring>

#include "common/little_endian.h"

namespace {

// The layouts, field by field: each record's last field ends at its size.
static_assert(18 + 4 == STARTUP_RECORD_SIZE);
static_assert(TASK_MESSAGE_HEADER + TASK_TEXT_SIZE == TASK_MESSAGE_SIZE);
// Console input is limited to 1204 bytes, which has to stay within the 1300-byte message buffer.
static_assert(TASK_INPUT_SIZE <= TASK_MESSAGE_SIZE);
static_assert(SERVICE_RESULT_OFFSET + 2 == SERVICE_REQUEST_SIZE);
static_assert(8 + 4 == SERVICE_MESSAGE_SIZE);
// The four text fields take 32 + 32 + 40 + 14 = 118 bytes. Three 16-bit words follow at 118, 120
// and 122, which puts the body at 124.
static_assert(2 * MAIL_NAME_SIZE + MAIL_SUBJECT_SIZE + MAIL_FILE_SIZE == 118);
static_assert(124 + MAIL_BODY_SIZE == MAIL_RECORD_SIZE);
// A body of 8190 characters and its NUL take 8191 bytes, so one byte of the field is still left
// over.
static_assert(MAIL_BODY_MAX + 1 < MAIL_BODY_SIZE);
static_assert(6 + MAIL_NAME_SIZE == MAIL_KEY_SIZE);
// The longest text has a three-digit year, as in "12/31/118 23:59": 15 characters and the NUL.
static_assert(sizeof(DateTime::text) == 16);

}  // namespace

void encode_startup_record(const StartupRecord& r, uint8_t out[STARTUP_RECORD_SIZE]) {
  store_u16le(out + 0, r.code);
  store_u16le(out + 2, r.node);
  store_u16le(out + 4, r.input_mailbox);
  store_u16le(out + 6, r.second_mailbox);
  store_u32le(out + 8, r.user_table);
  store_u32le(out + 12, r.node_table);
  store_u16le(out + 16, r.extra_word);
  // Offset 18 is not a multiple of 4. A compiler would normally pad the struct before this field,
  // so copying the struct whole would not give the 22-byte layout.
  store_u32le(out + 18, r.system_record);
}

void decode_startup_record(const uint8_t in[STARTUP_RECORD_SIZE], StartupRecord* r) {
  r->code = load_u16le(in + 0);
  r->node = load_u16le(in + 2);
  r->input_mailbox = load_u16le(in + 4);
  r->second_mailbox = load_u16le(in + 6);
  r->user_table = load_u32le(in + 8);
  r->node_table = load_u32le(in + 12);
  r->extra_word = load_u16le(in + 16);
  r->system_record = load_u32le(in + 18);
}

std::size_t encode_task_message(const TaskMessage& m, uint8_t out[TASK_MESSAGE_SIZE]) {
  store_u16le(out + 0, m.code);
  store_u16le(out + 2, m.node);
  // Stops at 1295 characters even when the text has no NUL, so the terminator lands at byte 1299
  // at the latest.
  const std::size_t len = strnlen(m.text, TASK_TEXT_SIZE - 1);
  std::memcpy(out + TASK_MESSAGE_HEADER, m.text, len);
  out[TASK_MESSAGE_HEADER + len] = 0;
  return TASK_MESSAGE_HEADER + len + 1;
}

void decode_task_message(const uint8_t* in, std::size_t length, TaskMessage* m) {
  if (length > TASK_MESSAGE_SIZE) length = TASK_MESSAGE_SIZE;
  // A header field that did not arrive whole reads as 0: a 3-byte message keeps its code but gets
  // node 0.
  m->code = length >= 2 ? load_u16le(in) : 0;
  m->node = length >= 4 ? load_u16le(in + 2) : 0;
  std::size_t text = length > TASK_MESSAGE_HEADER ? length - TASK_MESSAGE_HEADER : 0;
  // Leaves room for the terminator: a full 1300-byte message carries 1296 text bytes, one more
  // than the struct can hold beside its NUL.
  if (text > TASK_TEXT_SIZE - 1) text = TASK_TEXT_SIZE - 1;
  const void* nul = std::memchr(in + TASK_MESSAGE_HEADER, 0, text);
  if (nul != nullptr) text = static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - (in + TASK_MESSAGE_HEADER));
  if (text > 0) std::memcpy(m->text, in + TASK_MESSAGE_HEADER, text);
  m->text[text] = '\0';
}

void encode_service_request(const ServiceRequest& r, uint8_t out[SERVICE_REQUEST_SIZE]) {
  store_u16le(out + 0, r.service);
  store_u16le(out + 2, r.operation);
  store_u32le(out + 4, r.data);
  store_u32le(out + 8, r.length_word);
  store_u32le(out + 12, r.key);
  store_u16le(out + 16, r.extra);
  store_u16le(out + SERVICE_RESULT_OFFSET, r.result);
}

void decode_service_request(const uint8_t in[SERVICE_REQUEST_SIZE], ServiceRequest* r) {
  r->service = load_u16le(in + 0);
  r->operation = load_u16le(in + 2);
  r->data = load_u32le(in + 4);
  r->length_word = load_u32le(in + 8);
  r->key = load_u32le(in + 12);
  r->extra = load_u16le(in + 16);
  r->result = load_u16le(in + SERVICE_RESULT_OFFSET);
}

void encode_service_message(const ServiceMessage& m, uint8_t out[SERVICE_MESSAGE_SIZE]) {
  store_u16le(out + 0, m.code);
  store_u32le(out + 2, m.request);
  store_u16le(out + 6, m.handle);
  store_u32le(out + 8, m.completion);
}

void decode_service_message(const uint8_t in[SERVICE_MESSAGE_SIZE], ServiceMessage* m) {
  m->code = load_u16le(in + 0);
  m->request = load_u32le(in + 2);
  m->handle = load_u16le(in + 6);
  m->completion = load_u32le(in + 8);
}

void encode_mail_record(const MailRecord& r, uint8_t out[MAIL_RECORD_SIZE]) {
  // Text fields are copied at full width, so whatever follows a NUL in the struct is sent too.
  std::memcpy(out + 0, r.addressee, MAIL_NAME_SIZE);
  std::memcpy(out + 32, r.sender, MAIL_NAME_SIZE);
  std::memcpy(out + 64, r.subject, MAIL_SUBJECT_SIZE);
  std::memcpy(out + 104, r.file_name, MAIL_FILE_SIZE);
  store_u16le(out + 118, r.date);
  store_u16le(out + 120, r.time);
  store_u16le(out + 122, r.kind);
  std::memcpy(out + 124, r.body, MAIL_BODY_SIZE);
}

void decode_mail_record(const uint8_t in[MAIL_RECORD_SIZE], MailRecord* r) {
  std::memcpy(r->addressee, in + 0, MAIL_NAME_SIZE);
  std::memcpy(r->sender, in + 32, MAIL_NAME_SIZE);
  std::memcpy(r->subject, in + 64, MAIL_SUBJECT_SIZE);
  std::memcpy(r->file_name, in + 104, MAIL_FILE_SIZE);
  r->date = load_u16le(in + 118);
  r->time = load_u16le(in + 120);
  r->kind = load_u16le(in + 122);
  std::memcpy(r->body, in + 124, MAIL_BODY_SIZE);
}

void encode_mail_key(const MailKey& k, uint8_t out[MAIL_KEY_SIZE]) {
  store_u16le(out + 0, k.word0);
  store_u16le(out + 2, k.word2);
  store_u16le(out + 4, k.length);
  std::memcpy(out + 6, k.name, MAIL_NAME_SIZE);
}

void decode_mail_key(const uint8_t in[MAIL_KEY_SIZE], MailKey* k) {
  k->word0 = load_u16le(in + 0);
  k->word2 = load_u16le(in + 2);
  k->length = load_u16le(in + 4);
  std::memcpy(k->name, in + 6, MAIL_NAME_SIZE);
}
