// A BBS in a scratch directory for running the real programs end to end:
// cdrom.cfg, the catalogue directory CAT, a CD tree under disc/ (drive E:
// when volscribe builds, drive F: when orbmail copies, so the mailer's drive
// substitution is needed to find anything), the BBS's temporary directory
// temp/ and its mail spool spool/.
//
// The CD CDUTIL ("Utilities Disc", drive F:) has area 5 (UTILS: TOOLS.ZIP
// and ARC.ZIP, the latter stored as arc.zip) and area 12 (DOCS: README.TXT).
// The CD CDGAMES ("Games Disc", drive G:) has no catalogue; its requests
// only wait.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/description_file.h"
#include "testsupport/child_program.h"
#include "testsupport/scratch_dir.h"

namespace fs = std::filesystem;

// Bytes that a text-mode copy would change.
inline std::string binary_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed + i / 7) & 0xFF);
  if (n >= 4) s.replace(0, 4, "\r\n\x1A\n", 4);
  return s;
}

// One record of a .dat with its position.
struct DatRecord {
  long offset;
  FileRecord head;
  std::string raw;  // the 112 bytes
  std::string desc;
};

// The entries of a .dat up to the first that is not whole and sound.
inline std::vector<DatRecord> read_dat(const std::string& path) {
  const std::string bytes = read_file(path);
  std::vector<DatRecord> out;
  std::size_t at = 0;
  StoredEntry e;
  while (scan_description_entry(bytes, at, &e) == EntryScan::Found) {
    out.push_back({static_cast<long>(at), e.record, bytes.substr(at, FILE_RECORD_SIZE), std::string(e.description)});
    at += FILE_RECORD_SIZE + e.description.size();
  }
  return out;
}

struct StoredMail {
  std::string record;  // 8316 bytes
  std::string key;     // 38 bytes
};

class MailerFixture : public ::testing::Test {
 protected:
  ScratchDir scratch{"orbmail-e2e"};
  const std::string root = scratch.path();

  std::string at(const std::string& relative) const { return scratch.path(relative); }
  void put(const std::string& relative, const std::string& bytes) { scratch.write(relative, bytes); }
  std::string get(const std::string& relative) const { return read_file(at(relative)); }
  bool has(const std::string& relative) const { return fs::exists(at(relative)); }

  const std::string tools = binary_bytes(5000, 1);
  const std::string arc = binary_bytes(70 * 1024 + 3, 2);
  const std::string readme = "Read me first.\r\n";

  void make_bbs() {
    put("cdrom.cfg",
        "CAT\r\nnot read\r\nnot read\r\n2\r\n"
        "Utilities Disc\r\nCDUTIL\r\nONLINE\r\nF:\r\n"
        "Games Disc\r\nCDGAMES\r\nONLINE\r\nG:\r\n");
    put("CAT/CDUTIL.dir",
        "2\r\n"
        "5\r\nTools\r\nE:\\UTILS\\FILES.BBS\r\nE:\\UTILS\r\n"
        "12\r\nDocuments\r\nE:\\DOCS\\FILES.BBS\r\nE:\\DOCS\r\n");
    put("disc/UTILS/FILES.BBS",
        "TOOLS.ZIP  [3] Handy tools\r\n"
        "   for DOS\r\n"
        "ARC.ZIP 1234 03-15-94 Archiver\r\n");
    put("disc/UTILS/TOOLS.ZIP", tools);
    put("disc/UTILS/arc.zip", arc);
    put("disc/DOCS/FILES.BBS", "README.TXT Read me first\r\n");
    put("disc/DOCS/README.TXT", readme);
    fs::create_directories(at("temp"));
    ProgramRun c = run_program({VOLSCRIBE_BIN, "CDUTIL"}, root, "\n",
                          {"DOS_DRIVE_E=" + at("disc")});
    // The builder's summary of the CD is its only line on standard error.
    ASSERT_EQ(c.err.find("volscribe:"), std::string::npos) << c.err;
    ASSERT_EQ(read_dat(at("CAT/CDUTIL.dat")).size(), 3u) << c.out;
  }

  // Queues one request the way the BBS does.
  void queue(const std::vector<std::string>& fields) {
    std::vector<std::string> argv = {VANTREL_BIN, "request"};
    argv.insert(argv.end(), fields.begin(), fields.end());
    ProgramRun c = run_program(argv, root, "");
    ASSERT_EQ(c.status, 0) << c.err;
  }

  std::vector<std::string> mailer_argv(const std::vector<std::string>& args = {},
                                       const std::string& temp = "temp\\") const {
    std::vector<std::string> argv = {VANTREL_BIN, "--pause", "0",     "--temp", temp,
                                     "--spool",   "spool",   "--user", "Sysop", "--",
                                     ORBMAIL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  std::vector<std::string> disc_in_drive() const { return {"DOS_DRIVE_F=" + at("disc")}; }

  // Runs orbmail under the host with the operator's input.
  ProgramRun mailer(const std::string& input, const std::vector<std::string>& args = {},
                    const std::string& temp = "temp\\") {
    return run_program(mailer_argv(args, temp), root, input, disc_in_drive());
  }

  std::vector<StoredMail> mails() const {
    std::vector<std::string> names;
    if (fs::exists(at("spool")))
      for (const auto& e : fs::directory_iterator(at("spool")))
        if (e.path().extension() == ".msg") names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    std::vector<StoredMail> out;
    for (const std::string& n : names)
      out.push_back({read_file(n), read_file(n.substr(0, n.size() - 4) + ".key")});
    return out;
  }
};

// The menu as the operator sees it, with the counts shown.
inline std::string menu(int utilities, int games) {
  return "1. Utilities Disc (" + std::to_string(utilities) + "), in drive 'F:'\n" +
         "2. Games Disc (" + std::to_string(games) + "), in drive 'G:'\n" +
         "\n[Pick which CD ROM to Process request.dat on.]\n"
         "Insert CD FIRST then enter number. This program will copy\n"
         "file from CD to temp file, then email user.\n"
         "\nEnter CD # or 'q' to quit: ";
}

constexpr const char BANNER[] = "ORBLEND CD-ROM E-Mail Sender v2.5 (Oct 16 1994) for Vantrel 7.0\n";

inline std::string start_up(int utilities, int games) {
  return std::string(BANNER) + "Counting Utilities Disc\nCounting Games Disc\n2 total CD ROMs\n\n" +
         menu(utilities, games);
}
