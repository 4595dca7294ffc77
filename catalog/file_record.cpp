#include "catalog/file_record.h"

#include <cstring>

static_assert(2 + 14 + 4 + 4 + 4 + 80 + 2 + 2 == FILE_RECORD_SIZE,
              "the FileRecord fields fill exactly 112 bytes");
static_assert(sizeof(FileRecord::name) == RECORD_NAME_MAX + 1);

namespace {

constexpr std::size_t LIB_AT = 0, NAME_AT = 2, SIZE_AT = 16, TIME_AT = 20, RESERVED_AT = 24,
                      LOCATION_AT = 28, SENT_AT = 108, DESC_LEN_AT = 110;

void put16(unsigned char* p, int16_t v) {
  const auto u = static_cast<uint16_t>(v);
  p[0] = static_cast<unsigned char>(u & 0xFF);
  p[1] = static_cast<unsigned char>(u >> 8);
}

void put32(unsigned char* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((u >> (8 * i)) & 0xFF);
}

int16_t get16(const unsigned char* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

int32_t get32(const unsigned char* p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

// Copies a text field and says whether the stored bytes held a NUL.
bool get_text(const unsigned char* p, std::size_t width, char* out) {
  std::memcpy(out, p, width);
  const bool terminated = std::memchr(p, 0, width) != nullptr;
  out[width - 1] = '\0';
  return terminated;
}

}  // namespace

void encode_file_record(const FileRecord& rec, unsigned char out[FILE_RECORD_SIZE]) {
  put16(out + LIB_AT, rec.lib);
  std::memcpy(out + NAME_AT, rec.name, sizeof rec.name);
  put32(out + SIZE_AT, rec.size);
  put32(out + TIME_AT, rec.time);
  std::memcpy(out + RESERVED_AT, rec.reserved, sizeof rec.reserved);
  std::memcpy(out + LOCATION_AT, rec.location, sizeof rec.location);
  put16(out + SENT_AT, rec.sent_count);
  put16(out + DESC_LEN_AT, rec.desc_len);
}

bool decode_file_record(const unsigned char in[FILE_RECORD_SIZE], FileRecord* rec) {
  rec->lib = get16(in + LIB_AT);
  const bool name_ok = get_text(in + NAME_AT, sizeof rec->name, rec->name);
  rec->size = get32(in + SIZE_AT);
  rec->time = get32(in + TIME_AT);
  std::memcpy(rec->reserved, in + RESERVED_AT, sizeof rec->reserved);
  const bool location_ok = get_text(in + LOCATION_AT, sizeof rec->location, rec->location);
  rec->sent_count = get16(in + SENT_AT);
  rec->desc_len = get16(in + DESC_LEN_AT);
  const bool len_ok = rec->desc_len >= 1 && static_cast<std::size_t>(rec->desc_len) <= DESC_SIZE;
  return name_ok && location_ok && len_ok;
}
