// A description file (.dat) from arbitrary bytes, read as the mailer reads
// one catalogue entry: the first four input bytes are the item (the offset
// the index gave, little-endian), the rest is the .dat. The reader seeks to
// the item and reads the entry there with the catalogue's reader (the
// 112-byte FileRecord and, when it is sound, desc_len bytes of description
// into a buffer of DESC_SIZE + 1). An entry read must lie inside the file,
// keep its texts terminated and desc_len within 1..DESC_SIZE, hold the
// file's own description bytes, and encode back to a record that decodes
// the same.
#include <cstdint>
#include <cstring>
#include <string>

#include "catalog/description_file.h"
#include "common/little_endian.h"
#include "platform/dos/dos_stream.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

bool same_record(const FileRecord& a, const FileRecord& b) {
  return a.lib == b.lib && std::strcmp(a.name, b.name) == 0 && a.size == b.size && a.time == b.time &&
         std::memcmp(a.reserved, b.reserved, sizeof a.reserved) == 0 &&
         std::strcmp(a.location, b.location) == 0 && a.sent_count == b.sent_count && a.desc_len == b.desc_len;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const int32_t item = load_i32le(data);
  const std::string path = fuzz_memory_file("FZ.DAT", data + 4, size - 4);
  DosStream* dat = dos_fopen(path.c_str(), "r+b", DosShare::DenyWrite);
  fuzz_require(dat != nullptr, ".dat not opened");
  DescriptionEntry e;
  if (read_description_entry(dat, item, &e)) {
    const FileRecord& rec = e.record;
    const auto len = static_cast<std::size_t>(rec.desc_len);
    const auto at = static_cast<std::size_t>(item) + FILE_RECORD_SIZE;
    fuzz_require(item >= 0 && at + len <= size - 4, "read an entry past the end");
    fuzz_require(std::memcmp(e.description, data + 4 + at, len) == 0 && e.description[len] == '\0',
                 "description is not the file's bytes");
    fuzz_require(rec.desc_len >= 1 && static_cast<std::size_t>(rec.desc_len) <= DESC_SIZE, "desc_len out of range");
    fuzz_require(fuzz_terminated(rec.name, sizeof rec.name) && fuzz_terminated(rec.location, sizeof rec.location),
                 "sound record with an unterminated text");
    unsigned char again[FILE_RECORD_SIZE];
    encode_file_record(rec, again);
    FileRecord back;
    fuzz_require(decode_file_record(again, &back) && same_record(rec, back), "record does not survive a rewrite");
  }
  fuzz_require(dos_fclose(dat) == 0, "close failed");
  fuzz_require_all_closed();
  return 0;
}
