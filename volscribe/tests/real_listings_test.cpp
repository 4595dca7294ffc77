// volscribe over real files.bbs listings from 1990s collections, when they
// are present beside the checkout (../shared/data/listings). The files they
// list are made here, with lower-case names, under each area's location.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/ascii_case.h"
#include "volscribe/listing_parser.h"
#include "volscribe/tests/catalogue_check.h"
#include "testsupport/child_program.h"
#include "testsupport/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// The names in the first column of a listing that a disc could hold.
std::set<std::string> listed_names(const fs::path& listing) {
  std::set<std::string> names;
  std::ifstream in(listing, std::ios::binary);
  std::string line;
  while (std::getline(in, line, '\n')) {
    if (line.empty() || !is_name_start(line[0])) continue;
    const std::string name = split_file_line(line.c_str()).name;
    if (name.size() > RECORD_NAME_MAX) continue;
    if (name.find_first_of("/\\*?\r\x1A") != std::string::npos) continue;
    names.insert(name);
  }
  return names;
}

TEST(RealListings, EveryListedFileIsCatalogued) {
  const fs::path listings = LISTINGS_DIR;
  if (!fs::is_directory(listings)) {
    GTEST_SKIP() << "skipped: no real listings at " << listings.string();
  }
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(listings)) {
    if (e.path().extension() == ".bbs") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  const ScratchDir scratch("listings");
  const fs::path root = scratch.path();
  std::string dir = std::to_string(files.size()) + "\r\n";
  std::size_t expected_files = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string area = "AREA" + std::to_string(i);
    for (const std::string& name : listed_names(files[i])) {
      write_file(root / "cd" / ascii_lowered(area) / ascii_lowered(name), "any bytes");
      ++expected_files;
    }
    // The listings are read through drive Y, whatever the length of the
    // checkout's path: a .dir line holds a DOS path of limited length.
    dir += std::to_string(i + 1) + "\r\n" + files[i].filename().string() + "\r\nY:\\" +
           files[i].filename().string() + "\r\nX:\\" + area + "\r\n";
  }
  write_file(root / "cdrom.cfg", "CAT\r\n\r\n\r\n1\r\nReal listings\r\nREAL\r\nONLINE\r\nX:\r\n");
  write_file(root / "CAT/REAL.dir", dir);

  const ProgramRun r =
      run_program({VOLSCRIBE_BIN, "REAL"}, root, "\n", {"DOS_DRIVE_X=" + (root / "cd").string(), "DOS_DRIVE_Y=" + listings.string()});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Could not"), std::string::npos) << r.out;

  const std::vector<Record> records = read_dat(root / "CAT/REAL.dat");
  std::size_t announced = 0;
  for (std::size_t at = r.out.find("file = ("); at != std::string::npos;
       at = r.out.find("file = (", at + 1)) {
    ++announced;
  }
  EXPECT_EQ(records.size(), announced);
  EXPECT_GE(records.size(), expected_files);  // a name listed twice gets two records
  std::size_t multi_line = 0;
  for (const Record& rec : records) {
    EXPECT_TRUE(rec.desc.empty() || rec.desc.ends_with("\r\n")) << rec.head.name;
    if (rec.desc.find("\r\n") + 2 < rec.desc.size()) ++multi_line;
  }
  EXPECT_GT(multi_line, records.size() / 4) << "continuation lines were not attached";
  expect_index_of(root / "CAT/REAL.idx", records);
}

}  // namespace
