// A stored mail from arbitrary bytes, shown as the stand-in BBS shows the
// mails of its spool: the input is the 8316-byte record as the task
// submitted it (a shorter input is padded with NULs, the rest dropped).
// Whatever the record holds, the listing must begin with the mail's name and
// the header lines in their order, hold no byte that steers a terminal (no
// control byte but line end and tab), stay within three bytes of UTF-8 per
// byte of the record, and end with the body and one empty line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bbslink/bbs_records.h"
#include "vantrel/mail_spool.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

constexpr const char* HEADER_LABELS[] = {"Mail 00000001.msg\n", "To:      ", "From:    ", "Subject: ",
                                         "File:    ", "Date:    "};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  uint8_t record[MAIL_RECORD_SIZE] = {};
  std::memcpy(record, data, size < sizeof record ? size : sizeof record);
  char* text = nullptr;
  std::size_t length = 0;
  std::FILE* out = open_memstream(&text, &length);
  fuzz_require(out != nullptr, "memory stream cannot be made");
  spool_print(out, "00000001.msg", record);
  fuzz_require(std::fclose(out) == 0, "memory stream cannot be closed");
  const std::string shown(text, length);
  std::free(text);

  fuzz_require(shown.compare(0, std::strlen(HEADER_LABELS[0]), HEADER_LABELS[0]) == 0, "listing not begun by the mail's name");
  std::size_t at = std::strlen(HEADER_LABELS[0]) - 1;
  for (const char* label : HEADER_LABELS) {
    if (label == HEADER_LABELS[0]) continue;
    const std::size_t found = shown.find("\n" + std::string(label), at);
    fuzz_require(found != std::string::npos, "a header line missing or out of order");
    at = found + std::strlen(label);
  }
  for (const char c : shown) {
    const auto b = static_cast<unsigned char>(c);
    fuzz_require(b >= 0x20 || b == '\n' || b == '\t', "a control byte reaches the terminal");
  }
  fuzz_require(shown.size() <= 3 * MAIL_RECORD_SIZE + 256, "listing longer than the record can render to");
  fuzz_require(shown.size() >= 2 && shown.compare(shown.size() - 2, 2, "\n\n") == 0, "listing not ended by an empty line");
  return 0;
}
