// request.dat from arbitrary bytes, taken line by line as the mailer takes
// it: each piece is tested for the CD, split into its fields and turned into
// the notification mail. Every field must keep its limits and the mail
// record its field widths and NULs.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "bbslink/bbs_records.h"
#include "catalog/catalogue_key.h"
#include "catalog/request_line.h"
#include "common/ascii_case.h"
#include "orbmail/notification.h"
#include "platform/dos/dos_stream.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

void check_mail(const RequestLine& req) {
  const std::string description = "A fuzzed request\r\n";
  const NotificationFacts facts{req.user, "SAMPLE1", req.lib, req.file, "CD00042", description};
  DateTime dt{};
  MailRecord mail;
  MailKey key;
  compose_notification(facts, "Sysop", dt, &mail, &key);
  fuzz_require(key.length == MAIL_RECORD_SIZE && mail.kind == 1, "mail key or kind wrong");
  fuzz_require(fuzz_terminated(mail.subject, sizeof mail.subject), "subject without NUL");
  fuzz_require(fuzz_terminated(mail.file_name, sizeof mail.file_name), "file name field without NUL");
  fuzz_require(std::strcmp(mail.file_name, "CD00042") == 0, "mail names another copy");
  fuzz_require(fuzz_terminated(mail.body, sizeof mail.body), "body without NUL");
  fuzz_require(std::strlen(mail.body) <= MAIL_BODY_MAX, "body over its limit");
  fuzz_require(std::memcmp(mail.addressee, key.name, MAIL_NAME_SIZE) == 0, "addressee and key name differ");
}

void check_line(const std::string& line) {
  fuzz_require(line.size() <= REQUEST_LINE_MAX, "line held past its limit");
  std::string_view field;
  const bool has_field = request_first_field(line, &field);
  fuzz_require(request_is_for(line, "SAMPLE1") == (has_field && ascii_iequal(field, "sample1")),
               "request_is_for disagrees with the first field");
  RequestLine req;
  const RequestParse parsed = parse_request_line(line, &req);
  fuzz_require((parsed == RequestParse::NoBlank) == !has_field, "NoBlank for a line with a blank");
  if (parsed != RequestParse::Ok) return;
  fuzz_require(req.dir == field, "dir is not the first field");
  fuzz_require(!req.file.empty() && req.file.size() <= REQUEST_FILE_MAX && req.file.find(' ') == std::string::npos,
               "file name out of its limits");
  fuzz_require(req.user.size() <= REQUEST_USER_MAX, "user name over its limit");
  fuzz_require(!has_control_byte(req.dir) && !has_control_byte(req.file) && !has_control_byte(req.user),
               "control byte in a field taken");
  const std::string key = request_key(req.lib, req.file.c_str());
  fuzz_require(catalogue_key_length(key) > 0 && key.size() <= 6 + REQUEST_FILE_MAX, "key out of bounds");
  check_mail(req);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = fuzz_memory_file("REQUEST.DAT", data, size);
  DosStream* in = dos_fopen(path.c_str(), "rb", DosShare::DenyWrite);
  fuzz_require(in != nullptr, "request.dat not opened");
  std::string line;
  std::size_t length = 0;
  while (read_request_line(in, &line, &length)) {
    fuzz_require(line.size() == std::min(length, REQUEST_LINE_MAX), "held part and length disagree");
    check_line(line);
  }
  fuzz_require(!dos_ferror(in), "read error on a plain file");
  fuzz_require(dos_fclose(in) == 0, "close failed");
  fuzz_require_all_closed();
  return 0;
}
