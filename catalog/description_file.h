// Reading and writing the entries of a description file (.dat): each entry
// is a 112-byte FileRecord (file_record.h) followed at once by its desc_len
// bytes of description, and an entry's position is the offset of its
// record's first byte, the item its key carries in the index.
//
// The builder only appends entries; the mailer reads one at the position the
// index gives and rewrites its record in place to raise the sent count. The
// description bytes are never rewritten. Nothing read is trusted: a position
// outside the file, a record that does not decode as sound or a description
// cut short is refused, never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/file_record.h"
#include "platform/dos/dos_stream.h"

// One entry as read from an open description file.
struct DescriptionEntry {
  FileRecord record;
  char description[DESC_SIZE + 1];  // desc_len bytes, then a NUL of our own
};

// Reads the entry at offset. False when offset is negative, the seek or a
// read fails or comes short, or the record is not sound; *e is then
// unspecified. A description whose own NUL is missing ends at desc_len.
bool read_description_entry(DosStream* dat, int32_t offset, DescriptionEntry* e);

// Appends rec and the first rec.desc_len bytes of description at the
// stream's position (its end, for a file opened to append). Returns the bytes
// written: FILE_RECORD_SIZE + desc_len when the entry went in whole.
std::size_t append_description_entry(DosStream* dat, const FileRecord& rec, const char* description);

// The bytes append_description_entry writes: rec's 112 bytes and the first
// rec.desc_len bytes of description.
std::string description_entry_bytes(const FileRecord& rec, const char* description);

// Writes rec over the record at offset and commits the file, so that the
// change is on the disk before the caller goes on. The description after it
// is left as it is. False when the seek, the write or the commit fails.
bool rewrite_file_record(DosStream* dat, int32_t offset, const FileRecord& rec);

// One entry as it lies in the bytes of a whole description file: for the
// readers that check a file at once (tests, fuzz targets, tools).
struct StoredEntry {
  std::size_t offset;            // of the record's first byte
  FileRecord record;
  std::string_view description;  // the desc_len bytes, NUL included
};

enum class EntryScan {
  Found,    // a sound record and its whole description
  End,      // offset is the end of the bytes: no entry there
  Cut,      // the bytes end inside the record or its description
  Unsound,  // the record does not decode as sound (e->record is filled)
};

// Decodes the entry at offset of bytes. The next entry starts at
// e->offset + FILE_RECORD_SIZE + e->record.desc_len after Found.
EntryScan scan_description_entry(std::string_view bytes, std::size_t offset, StoredEntry* e);
