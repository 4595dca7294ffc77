#include "tools/reliability/mailer_bbs.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "bbslink/bbs_records.h"
#include "tools/reliability/catalogue_state.h"
#include "testsupport/child_program.h"
#include "testsupport/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the CR LF pairs and file bytes exactly as given. The unnamed stream closes at
// the end of its statement, so a program started next finds the whole file.
void put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A field that fills its width has no NUL: find() then gives npos and the full width is kept.
std::string field_text(const std::string& record, std::size_t at, std::size_t width) {
  const std::string f = record.substr(at, width);
  return f.substr(0, f.find('\0'));
}

}  // namespace

std::string MailerBbs::file_name(int i) {
  std::string name = "A";
  name += std::to_string(i);
  name += ".ZIP";
  return name;
}

// Length and content both depend on i: file 1 has 1300 bytes starting 1, 32, 63. Since byte 0
// equals i, a truncated copy of one file can't pass for another.
std::string MailerBbs::file_bytes(int i) const {
  std::string s(static_cast<std::size_t>(300 + i * 1000), '\0');
  for (std::size_t k = 0; k < s.size(); ++k) s[k] = static_cast<char>((k * 31 + static_cast<std::size_t>(i)) & 0xFF);
  return s;
}

bool MailerBbs::make(std::string* error) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/mailer-rel-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *error = "no scratch directory";
    return false;
  }
  root = pattern;
  put(path("cdrom.cfg"),
      "CAT\r\n\r\n\r\n2\r\nReliability Disc\r\nRELCD\r\nONLINE\r\nF:\r\nOther Disc\r\nOTHER\r\nONLINE\r\nG:\r\n");
  put(path("CAT/RELCD.dir"), "1\r\n5\r\nUtilities\r\nE:\\UTILS\\FILES.BBS\r\nE:\\UTILS\r\n");
  std::string listing;
  for (int i = 0; i < MAILER_FILES; ++i) {
    put(path("disc/UTILS/" + file_name(i)), file_bytes(i));
    listing += file_name(i) + "  [0] File number " + std::to_string(i) + "\r\n   its second line\r\n";
  }
  put(path("disc/UTILS/FILES.BBS"), listing);
  fs::create_directories(path("temp"));
  // The catalogue is built with the disc as drive E:, matching the paths in RELCD.dir, while env()
  // presents the same directory as F:, the drive in cdrom.cfg.
  const ProgramRun built = run_program({VOLSCRIBE_BIN, "RELCD"}, root, "\n", {"DOS_DRIVE_E=" + path("disc")});
  if (built.status != 0 || read_catalogue(path("CAT"), "RELCD").pairs.size() != MAILER_FILES) {
    *error = "catalogue not built: " + built.out + built.err;
    return false;
  }
  return true;
}

void MailerBbs::remove() { remove_tree(root); }

int MailerBbs::queue(int id, int file) const {
  std::string user = "u";
  user += std::to_string(id);
  return run_program({VANTREL_BIN, "request", "RELCD", std::to_string(MAILER_AREA), file_name(file), user}, root, "",
                   {})
      .status;
}

std::vector<std::string> MailerBbs::pass_argv(const std::vector<std::string>& task_env,
                                              const std::string& mailer) const {
  std::vector<std::string> argv = {VANTREL_BIN, "--pause", "0", "--temp", "temp\\", "--spool", "spool",
                                   "--user", "Sysop", "--"};
  // With {"DOS_FAULT=read:3"} the task becomes "/usr/bin/env DOS_FAULT=read:3 <mailer>". The
  // assignments must precede the mailer, as env runs the first word that isn't one.
  if (!task_env.empty()) {
    argv.push_back("/usr/bin/env");
    argv.insert(argv.end(), task_env.begin(), task_env.end());
  }
  argv.push_back(mailer.empty() ? ORBMAIL_BIN : mailer);
  return argv;
}

std::vector<std::string> MailerBbs::env() const { return {"DOS_DRIVE_F=" + path("disc")}; }

std::vector<StoredMail> MailerBbs::mails() const {
  std::vector<std::string> names;
  // make() creates temp/ but not spool/, so before the first mail there may be no directory to
  // list.
  if (fs::exists(path("spool")))
    for (const auto& e : fs::directory_iterator(path("spool")))
      if (e.path().extension() == ".msg") names.push_back(e.path().string());
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  std::vector<StoredMail> out;
  for (const std::string& n : names) {
    const std::string r = read_file(n);
    // A record of any other size, such as a partly written one, is left out, so its request counts
    // as if it had no mail. The check also keeps the field offsets below inside the string.
    if (r.size() != MAIL_RECORD_SIZE) continue;
    const std::size_t subject_at = 2 * MAIL_NAME_SIZE, file_at = subject_at + MAIL_SUBJECT_SIZE;
    const std::size_t body_at = file_at + MAIL_FILE_SIZE + 6;
    out.push_back({field_text(r, 0, MAIL_NAME_SIZE), field_text(r, subject_at, MAIL_SUBJECT_SIZE),
                   field_text(r, file_at, MAIL_FILE_SIZE), field_text(r, body_at, MAIL_BODY_SIZE), n});
  }
  return out;
}

std::map<std::string, int> MailerBbs::unmailed_copies() const {
  std::set<std::string> named;
  for (const StoredMail& m : mails()) named.insert(m.copy_name);
  std::map<std::string, int> out;
  if (!fs::exists(path("temp"))) return out;
  for (const auto& e : fs::directory_iterator(path("temp"))) {
    if (named.count(e.path().filename().string()) != 0) continue;
    const std::string bytes = read_file(e.path().string());
    int file = -1;
    for (int i = 0; i < MAILER_FILES && file < 0; ++i)
      if (bytes == file_bytes(i)) file = i;
    out[e.path().filename().string()] = file;
  }
  return out;
}

void MailerBbs::deliver(const std::vector<int>& ids) const {
  std::set<std::string> users;
  for (int id : ids) users.insert("u" + std::to_string(id));
  std::error_code ec;
  for (const StoredMail& m : mails()) {
    if (users.count(m.addressee) == 0) continue;
    fs::remove(m.file, ec);
    fs::remove(fs::path(m.file).replace_extension(".key"), ec);
    // Without the check, an empty name would give "temp/" itself, and fs::remove deletes an empty
    // directory.
    if (!m.copy_name.empty()) fs::remove(path("temp/" + m.copy_name), ec);
  }
}

// An id absent from file_of may wait in the queue, but any mail for it counts as a bad copy.
RequestCount MailerBbs::count(int queued, const std::map<int, int>& file_of) const {
  std::vector<int> ids;
  for (int id = 1; id <= queued; ++id) ids.push_back(id);
  return count_ids(ids, file_of);
}

RequestCount MailerBbs::count_known(const std::map<int, int>& file_of) const {
  std::vector<int> ids;
  for (const auto& [id, file] : file_of) ids.push_back(id);
  return count_ids(ids, file_of);
}

// Puts each id in exactly one of served, waiting, lost or duplicated. bad_copies is separate and
// counts mails, so a served request can add to it too.
RequestCount MailerBbs::count_ids(const std::vector<int>& ids, const std::map<int, int>& file_of) const {
  RequestCount c;
  c.queued = static_cast<int>(ids.size());
  std::map<std::string, int> queued_lines;
  // If the spool were listed first, a request mailed and dropped from the queue between the two
  // reads would look lost.
  std::istringstream q(read_file(path("request.dat")));
  for (std::string line; std::getline(q, line);) {
    // getline removes only the LF; a remaining CR would make the key "u1\r", which no id matches.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t user = line.rfind(' ');
    if (user != std::string::npos) ++queued_lines[line.substr(user + 1)];
  }
  std::map<std::string, std::vector<StoredMail>> mail_of;
  for (const StoredMail& m : mails()) mail_of[m.addressee].push_back(m);
  std::set<std::string> copies_seen;
  for (int id : ids) {
    const std::string user = "u" + std::to_string(id);
    const int lines = queued_lines.count(user) != 0 ? queued_lines[user] : 0;
    const auto m = mail_of.find(user);
    const std::size_t mails = m == mail_of.end() ? 0 : m->second.size();
    // One mail plus one queued line makes 2, as do two mails or two lines, so the branches below
    // see at most one of either.
    if (mails + static_cast<std::size_t>(lines) > 1) {
      ++c.duplicated;
      c.problems.push_back(user + ": " + std::to_string(mails) + " mails, " + std::to_string(lines) + " lines queued");
    } else if (mails == 1) {
      ++c.served;
      c.served_ids.push_back(id);
    } else if (lines == 1) {
      ++c.waiting;
    } else {
      ++c.lost;
      c.problems.push_back(user + ": lost");
    }
    if (m == mail_of.end()) continue;
    for (const StoredMail& mail : m->second) {
      const std::string copy = path("temp/" + mail.copy_name);
      const auto f = file_of.find(id);
      // The order matters: an empty name is never recorded as seen, and f is tested before it is
      // dereferenced. insert() fails for a name already seen, so of two mails sharing a copy only
      // the first can be sound.
      const bool sound = !mail.copy_name.empty() && copies_seen.insert(mail.copy_name).second && fs::exists(copy) &&
                         f != file_of.end() && read_file(copy) == file_bytes(f->second);
      if (!sound) {
        ++c.bad_copies;
        c.problems.push_back(user + ": mail names copy '" + mail.copy_name + "' that is missing, shared or wrong");
      }
    }
  }
  return c;
}
