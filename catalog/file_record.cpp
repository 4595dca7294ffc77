/*
 * Converts a FileRecord to and from its 112 stored bytes, field by field at fixed offsets, so
 * neither struct padding nor the machine's byte order reaches the file. Both directions share one
 * offset table; only decoding judges the content.
 */
#include "catalog/file_record.h"

#include <cstring>

#include "common/little_endian.h"

static_assert(2 + 14 + 4 + 4 + 4 + 80 + 2 + 2 == FILE_RECORD_SIZE,
              "the FileRecord fields fill exactly 112 bytes");
static_assert(sizeof(FileRecord::name) == RECORD_NAME_MAX + 1);

namespace {

// Each offset is the previous one plus that field's width: 28 + 80 = 108 for SENT_AT, and 110 + 2
// closes the record at 112.
constexpr std::size_t LIB_AT = 0, NAME_AT = 2, SIZE_AT = 16, TIME_AT = 20, RESERVED_AT = 24,
                      LOCATION_AT = 28, SENT_AT = 108, DESC_LEN_AT = 110;

// Copies a text field and says whether the stored bytes held a NUL.
bool get_text(const unsigned char* p, std::size_t width, char* out) {
  std::memcpy(out, p, width);
  // Searches the stored bytes, not out, because the next line puts a NUL into out even when the
  // field had none.
  const bool terminated = std::memchr(p, 0, width) != nullptr;
  out[width - 1] = '\0';
  return terminated;
}

}  // namespace

void encode_file_record(const FileRecord& rec, unsigned char out[FILE_RECORD_SIZE]) {
  store_i16le(out + LIB_AT, rec.lib);
  std::memcpy(out + NAME_AT, rec.name, sizeof rec.name);
  store_i32le(out + SIZE_AT, rec.size);
  store_i32le(out + TIME_AT, rec.time);
  std::memcpy(out + RESERVED_AT, rec.reserved, sizeof rec.reserved);
  std::memcpy(out + LOCATION_AT, rec.location, sizeof rec.location);
  store_i16le(out + SENT_AT, rec.sent_count);
  store_i16le(out + DESC_LEN_AT, rec.desc_len);
}

bool decode_file_record(const unsigned char in[FILE_RECORD_SIZE], FileRecord* rec) {
  rec->lib = load_i16le(in + LIB_AT);
  const bool name_ok = get_text(in + NAME_AT, sizeof rec->name, rec->name);
  rec->size = load_i32le(in + SIZE_AT);
  rec->time = load_i32le(in + TIME_AT);
  std::memcpy(rec->reserved, in + RESERVED_AT, sizeof rec->reserved);
  const bool location_ok = get_text(in + LOCATION_AT, sizeof rec->location, rec->location);
  rec->sent_count = load_i16le(in + SENT_AT);
  rec->desc_len = load_i16le(in + DESC_LEN_AT);
  // desc_len is signed: stored bytes FF FF load as -1 and fail here before the cast.
  const bool len_ok = rec->desc_len >= 1 && static_cast<std::size_t>(rec->desc_len) <= DESC_SIZE;
  return name_ok && location_ok && len_ok;
}
