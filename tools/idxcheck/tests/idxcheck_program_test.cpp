// The idxcheck program as an operator runs it: its exit status, its summary
// and fault lines, and the listing with keys shown byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "btree/check/tests/index_writer.h"
#include "catalog/file_record.h"

namespace {

struct Outcome {
  int status;
  std::string out;
};

// Runs idxcheck with the given arguments (already quoted), stdout captured.
Outcome run_idxcheck(const std::string& args) {
  std::string command = std::string("'") + IDXCHECK_PATH + "' " + args + " 2>/dev/null";
  Outcome r{-1, ""};
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class IdxcheckProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("idxcheck_prog_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "cd1.idx").string();
    // A catalogue-like leaf root: area number, file name, the NUL counted.
    TestIndex t(512);
    using namespace std::string_literals;
    t.root_block = t.first_leaf = t.last_leaf =
        t.add_leaf(0, 0, {{"01ARJ250.EXE\0"s, 0}, {"01PKZ204G.EXE\0"s, 112}, {"12\\x\x7f"s, 224}});
    t.depth = 1;
    t.write(path_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(IdxcheckProgramTest, SoundIndexGivesSummaryAndStatusZero) {
  Outcome r = run_idxcheck("'" + path_ + "'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, path_ + ": 2 blocks of 512 bytes, depth 1, 3 pairs, 0 free blocks, fill 14.1%: sound\n");
}

TEST_F(IdxcheckProgramTest, DamagedIndexListsEachFaultAndStatusOne) {
  std::vector<unsigned char> bytes = read_bytes(path_);
  bytes[512 + 8] = 5;  // right_sibling of the only leaf
  bytes.push_back(0);
  write_bytes(path_, bytes);
  Outcome r = run_idxcheck("'" + path_ + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, path_ + ": 2 blocks of 512 bytes, depth 1, 3 pairs, 0 free blocks, fill 14.1%: 2 faults\n"
                   "  file is 1025 bytes long, expected 1024 for 2 blocks of 512 bytes\n"
                   "  block 1: right_sibling 5, expected 0\n");
}

TEST_F(IdxcheckProgramTest, ListShowsKeysByteForByteWithTheirItems) {
  Outcome r = run_idxcheck("--list '" + path_ + "'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "01ARJ250.EXE\\x00\t0\n"
            "01PKZ204G.EXE\\x00\t112\n"
            "12\\x5Cx\\x7F\t224\n");
}

TEST_F(IdxcheckProgramTest, UnreadableFileAndWrongCommandLineGiveStatusTwo) {
  // Appended, not added: GCC 12 at -O3 falsely reports -Wrestrict for "text" + temporary.
  EXPECT_EQ(run_idxcheck(std::string("'").append((dir_ / "absent.idx").string()) + "'").status, 2);
  EXPECT_EQ(run_idxcheck(std::string("'").append(dir_.string()) + "'").status, 2);
  EXPECT_EQ(run_idxcheck("--list '" + (dir_ / "absent.idx").string() + "'").status, 2);
  EXPECT_EQ(run_idxcheck("").status, 2);
  EXPECT_EQ(run_idxcheck("--frobnicate '" + path_ + "'").status, 2);
  Outcome help = run_idxcheck("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: idxcheck FILE.idx"), std::string::npos);
}

TEST_F(IdxcheckProgramTest, ListOfABrokenChainFailsWithStatusOne) {
  std::vector<unsigned char> bytes = read_bytes(path_);
  bytes[512 + 8] = 1;  // the leaf names itself as its right sibling
  write_bytes(path_, bytes);
  Outcome r = run_idxcheck("--list '" + path_ + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

// A record of the description file: area, name, one empty description line.
std::string record_bytes(int16_t lib, const char* name) {
  FileRecord rec{};
  rec.lib = lib;
  std::snprintf(rec.name, sizeof rec.name, "%s", name);
  rec.desc_len = 1;
  unsigned char out[FILE_RECORD_SIZE];
  encode_file_record(rec, out);
  return std::string(reinterpret_cast<const char*>(out), sizeof out) + std::string(1, '\0');
}

TEST_F(IdxcheckProgramTest, FilesGivesAreaAndNameFromTheRecords) {
  // On a CD of more than 99 areas, 230ZDE16.LBR is area 23's 0ZDE16.LBR
  // here: only the record says where the area number ends.
  using namespace std::string_literals;
  const std::string idx = (dir_ / "MANY.idx").string();
  TestIndex t(512);
  t.root_block = t.first_leaf = t.last_leaf =
      t.add_leaf(0, 0, {{"230ZDE16.LBR\0"s, 0}, {"231F231.ZIP\0"s, 113}});
  t.depth = 1;
  t.write(idx);
  const std::string dat = record_bytes(23, "0ZDE16.LBR") + record_bytes(231, "F231.ZIP");
  FILE* f = std::fopen((dir_ / "MANY.dat").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(dat.data(), 1, dat.size(), f);
  std::fclose(f);

  Outcome r = run_idxcheck("--files '" + idx + "'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "23\t0ZDE16.LBR\n231\tF231.ZIP\n");

  // A record that is not the one its key was made from.
  f = std::fopen((dir_ / "MANY.dat").c_str(), "wb");
  const std::string other = record_bytes(23, "0ZDE16.LBR") + record_bytes(231, "OTHER.ZIP");
  std::fwrite(other.data(), 1, other.size(), f);
  std::fclose(f);
  r = run_idxcheck("--files '" + idx + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "23\t0ZDE16.LBR\n");
  // No description file beside the index.
  EXPECT_EQ(run_idxcheck("--files '" + path_ + "'").status, 2);
}

}  // namespace
