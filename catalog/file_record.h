// The description file (.dat) of one CD: a sequence of records, each a
// 112-byte FileRecord followed at once by desc_len bytes of description
// (CR LF ended lines and one NUL). A record's position, the item stored with
// its key in the index, is the offset of its first byte.
//
// The layout is fixed and little-endian; encode and decode go byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t FILE_RECORD_SIZE = 112;

// Description bytes after a record, the NUL included: at most 2047
// characters of text and its NUL.
constexpr std::size_t DESC_SIZE = 2048;

// Longest file name the name field holds (13 characters and a NUL).
constexpr std::size_t RECORD_NAME_MAX = 13;

struct FileRecord {
  int16_t lib;                // offset 0: area number
  char name[14];              // 2: file name as written in files.bbs, NUL-padded
  int32_t size;               // 16: file size in bytes
  int32_t time;               // 20: modification time, seconds since 1970 UTC
  uint8_t reserved[4];        // 24: zero
  char location[80];          // 28: the area's location, NUL-padded
  int16_t sent_count;         // 108: copies served by the mailer
  int16_t desc_len;           // 110: description bytes that follow, NUL included
};

// Writes the record's 112 bytes. Text fields are written as stored: the
// caller keeps them NUL-terminated and zero-padded (clear the record first).
void encode_file_record(const FileRecord& rec, unsigned char out[FILE_RECORD_SIZE]);

// Reads 112 bytes into *rec. The text fields are always left NUL-terminated
// (the last byte of each field is forced to 0). Returns false when the bytes
// are not a sound record: name or location without a NUL, or desc_len outside
// 1 .. DESC_SIZE; *rec is filled either way.
bool decode_file_record(const unsigned char in[FILE_RECORD_SIZE], FileRecord* rec);
