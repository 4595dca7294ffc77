/*
 * Moves entries between a description file and memory, each as a 112-byte record followed by its
 * description. Stream reads and the byte-string scanner both have decode_file_record judge the
 * record before desc_len is used, so the length that sizes the next read or substr is already
 * within 1 .. DESC_SIZE.
 */
#include "catalog/description_file.h"

bool read_description_entry(DosStream* dat, int32_t offset, DescriptionEntry* e) {
  unsigned char bytes[FILE_RECORD_SIZE];
  if (offset < 0 || dos_fseek(dat, offset, 0) != 0) return false;
  if (dos_fread(bytes, 1, sizeof bytes, dat) != sizeof bytes) return false;
  if (!decode_file_record(bytes, &e->record)) return false;
  const auto len = static_cast<std::size_t>(e->record.desc_len);
  if (dos_fread(e->description, 1, len, dat) != len) return false;
  // The buffer has DESC_SIZE + 1 bytes, so even a desc_len of 2048 leaves index 2048 for this NUL.
  e->description[len] = '\0';
  return true;
}

std::size_t append_description_entry(DosStream* dat, const FileRecord& rec, const char* description) {
  unsigned char header[FILE_RECORD_SIZE];
  encode_file_record(rec, header);
  std::size_t written = dos_fwrite(header, 1, sizeof header, dat);
  written += dos_fwrite(description, 1, static_cast<std::size_t>(rec.desc_len), dat);
  return written;
}

std::string description_entry_bytes(const FileRecord& rec, const char* description) {
  unsigned char header[FILE_RECORD_SIZE];
  encode_file_record(rec, header);
  return std::string(reinterpret_cast<const char*>(header), sizeof header) +
         std::string(description, static_cast<std::size_t>(rec.desc_len));
}

bool rewrite_file_record(DosStream* dat, int32_t offset, const FileRecord& rec) {
  unsigned char bytes[FILE_RECORD_SIZE];
  encode_file_record(rec, bytes);
  // The chain stops at the first failure, so nothing is written after a failed seek.
  return offset >= 0 && dos_fseek(dat, offset, 0) == 0 &&
         dos_fwrite(bytes, 1, sizeof bytes, dat) == sizeof bytes && dos_fcommit(dat) == 0;
}

EntryScan scan_description_entry(std::string_view bytes, std::size_t offset, StoredEntry* e) {
  e->offset = offset;
  e->description = {};
  if (offset >= bytes.size()) return EntryScan::End;
  if (bytes.size() - offset < FILE_RECORD_SIZE) return EntryScan::Cut;
  const auto* record = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
  if (!decode_file_record(record, &e->record)) return EntryScan::Unsound;
  const auto len = static_cast<std::size_t>(e->record.desc_len);
  // The check above left at least 112 bytes, so this subtraction cannot wrap. With 200 bytes,
  // offset 0 and desc_len 89, 88 < 89 gives Cut.
  if (bytes.size() - offset - FILE_RECORD_SIZE < len) return EntryScan::Cut;
  e->description = bytes.substr(offset + FILE_RECORD_SIZE, len);
  return EntryScan::Found;
}
