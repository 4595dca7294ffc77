// The records that a task exchanges with the Vantrel BBS, and the message and
// service numbers.
//
// Each record has a fixed little-endian layout in conventional memory (the
// *_SIZE constants). The structs below are the task's working copies; the
// encode and decode procedures move them to and from those bytes one field
// at a time, so no layout depends on the compiler. Far addresses are 32-bit
// segment:offset values (offset in the low word).
//
// Fixed-width text fields are copied as the bytes they are. The text of a
// TaskMessage is taken up to its NUL or the end of the bytes received,
// whichever comes first, and always ends NUL-terminated in the struct.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bbslink/vantrel_link.h"

// Message codes.
constexpr uint16_t MSG_TEXT = 1;      // console text, either way
constexpr uint16_t MSG_START = 7;     // start-up record: start
constexpr uint16_t MSG_END = 8;       // end the task
constexpr uint16_t MSG_SERVICE = 28;  // service message

// Services and their operations.
constexpr uint16_t SVC_MAIL = 2;
constexpr uint16_t MAIL_OP_SEND = 4;

// Mailboxes with fixed numbers.
constexpr uint16_t MAILBOX_BBS = 0;      // console output and service requests
constexpr uint16_t MAILBOX_STARTUP = 1;  // start-up records

// Sizes of the tables that the start-up record points to.
constexpr uint32_t USER_RECORD_SIZE = 620;  // per node; begins with the user's name
constexpr uint32_t NODE_RECORD_SIZE = 100;  // per node
constexpr uint32_t SYSTEM_TEMP_DIR_OFFSET = 3574;  // temporary directory in the system record

// ---- StartupRecord: 22 bytes, received from mailbox 1 ----------------------
constexpr std::size_t STARTUP_RECORD_SIZE = 22;
struct StartupRecord {
  uint16_t code;            // MSG_START or MSG_END
  uint16_t node;
  uint16_t input_mailbox;   // where the task's console input arrives
  uint16_t second_mailbox;
  FarAddr user_table;       // USER_RECORD_SIZE bytes per node
  FarAddr node_table;       // NODE_RECORD_SIZE bytes per node
  uint16_t extra_word;
  FarAddr system_record;    // temporary directory at SYSTEM_TEMP_DIR_OFFSET
};
void encode_startup_record(const StartupRecord& r, uint8_t out[STARTUP_RECORD_SIZE]);
void decode_startup_record(const uint8_t in[STARTUP_RECORD_SIZE], StartupRecord* r);

// ---- TaskMessage: the task's one message buffer, 1300 bytes ----------------
constexpr std::size_t TASK_MESSAGE_SIZE = 1300;
constexpr std::size_t TASK_MESSAGE_HEADER = 4;  // code and node
constexpr std::size_t TASK_TEXT_SIZE = 1296;    // 1295 characters and the NUL
constexpr std::size_t TASK_INPUT_SIZE = 1204;   // buffer size for console input
struct TaskMessage {
  uint16_t code;   // MSG_TEXT or MSG_END
  uint16_t node;   // set on every outgoing message
  char text[TASK_TEXT_SIZE];
};
// Writes code, node, the text and its NUL: TASK_MESSAGE_HEADER + strlen + 1
// bytes, which is the length to send. The text must fit TASK_TEXT_SIZE.
std::size_t encode_task_message(const TaskMessage& m, uint8_t out[TASK_MESSAGE_SIZE]);
// Reads a message of `length` bytes (at most TASK_MESSAGE_SIZE); text past
// the length, or without a NUL, is cut there.
void decode_task_message(const uint8_t* in, std::size_t length, TaskMessage* m);

// ---- ServiceRequest: 20 bytes, read and answered by the BBS ----------------
constexpr std::size_t SERVICE_REQUEST_SIZE = 20;
constexpr std::size_t SERVICE_RESULT_OFFSET = 18;
struct ServiceRequest {
  uint16_t service;
  uint16_t operation;
  FarAddr data;
  FarAddr length_word;  // address of a u16 holding the data's length
  FarAddr key;
  uint16_t extra;
  uint16_t result;      // written by the BBS
};
void encode_service_request(const ServiceRequest& r, uint8_t out[SERVICE_REQUEST_SIZE]);
void decode_service_request(const uint8_t in[SERVICE_REQUEST_SIZE], ServiceRequest* r);

// ---- Service message: 12 bytes, sent to mailbox 0 ---------------------------
constexpr std::size_t SERVICE_MESSAGE_SIZE = 12;
struct ServiceMessage {
  uint16_t code;       // MSG_SERVICE
  FarAddr request;     // the ServiceRequest block
  uint16_t handle;     // the task handle from function 11h
  FarAddr completion;  // u16, 0 when sent; the BBS makes it non-zero when done
};
void encode_service_message(const ServiceMessage& m, uint8_t out[SERVICE_MESSAGE_SIZE]);
void decode_service_message(const uint8_t in[SERVICE_MESSAGE_SIZE], ServiceMessage* m);

// ---- MailRecord: 8316 bytes, the data of a mail submission -----------------
constexpr std::size_t MAIL_RECORD_SIZE = 8316;
constexpr std::size_t MAIL_NAME_SIZE = 32;
constexpr std::size_t MAIL_SUBJECT_SIZE = 40;
constexpr std::size_t MAIL_FILE_SIZE = 14;
constexpr std::size_t MAIL_BODY_SIZE = 8192;
constexpr std::size_t MAIL_BODY_MAX = 8190;  // characters before the NUL
// Text fields hold exactly their bytes: a name of 32 characters fills its
// field with no NUL inside, so these are byte arrays, not C strings.
struct MailRecord {
  char addressee[MAIL_NAME_SIZE];
  char sender[MAIL_NAME_SIZE];
  char subject[MAIL_SUBJECT_SIZE];
  char file_name[MAIL_FILE_SIZE];
  uint16_t date;   // day number (date_now)
  uint16_t time;   // hour * 128 + minute
  uint16_t kind;   // always 1
  char body[MAIL_BODY_SIZE];
};
void encode_mail_record(const MailRecord& r, uint8_t out[MAIL_RECORD_SIZE]);
void decode_mail_record(const uint8_t in[MAIL_RECORD_SIZE], MailRecord* r);

// ---- MailKey: 38 bytes, the key block of a mail submission -----------------
constexpr std::size_t MAIL_KEY_SIZE = 38;
struct MailKey {
  uint16_t word0;   // not set by the task
  uint16_t word2;   // not set by the task
  uint16_t length;  // MAIL_RECORD_SIZE
  char name[MAIL_NAME_SIZE];  // addressee, cut to 32 bytes, NUL-padded
};
void encode_mail_key(const MailKey& k, uint8_t out[MAIL_KEY_SIZE]);
void decode_mail_key(const uint8_t in[MAIL_KEY_SIZE], MailKey* k);

// ---- DateTime: filled by date_now ------------------------------------------
struct DateTime {
  uint16_t day_number;  // 1 for 1 January 1900, 29 February 1900 counted; 0 from 2019 on
  uint16_t time_word;   // hour * 128 + minute
  uint16_t year;        // four digits
  uint16_t month;       // 1-12
  uint16_t day;         // 1-31
  uint16_t hour;
  uint16_t minute;
  char text[16];        // "%02d/%02d/%02d %02d:%02d": month, day, year-1900, hour, minute
};
