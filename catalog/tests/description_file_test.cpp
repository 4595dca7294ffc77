// Entries of a description file: appended, read at their position, a record
// rewritten in place, and whole files walked from memory.
#include "catalog/description_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testsupport/scratch_dir.h"

namespace {

FileRecord record_for(const char* name, const std::string& description) {
  FileRecord rec;
  std::memset(&rec, 0, sizeof rec);
  rec.lib = 7;
  std::strcpy(rec.name, name);
  rec.size = 1000;
  std::strcpy(rec.location, "E:\\UTIL");
  rec.desc_len = static_cast<int16_t>(description.size() + 1);
  return rec;
}

// The bytes of one entry: its record and the description with its NUL.
std::string entry_bytes(const char* name, const std::string& description) {
  return description_entry_bytes(record_for(name, description), description.c_str());
}

// Two entries appended one after the other: read back at their positions,
// the second's sent count rewritten, and only its two bytes change.
TEST(DescriptionFile, AppendedEntriesReadBackAndRewriteOnlyTheRecord) {
  ScratchDir dir("catalog");
  const std::string path = dir.write("CD.dat", "");
  const std::string first = "One\r\n", second = "Two lines\r\nof text\r\n";
  DosStream* dat = dos_fopen(path.c_str(), "ab", DosShare::DenyWrite);
  ASSERT_NE(dat, nullptr);
  EXPECT_EQ(append_description_entry(dat, record_for("A.ZIP", first), first.c_str()),
            FILE_RECORD_SIZE + first.size() + 1);
  EXPECT_EQ(append_description_entry(dat, record_for("B.ZIP", second), second.c_str()),
            FILE_RECORD_SIZE + second.size() + 1);
  ASSERT_EQ(dos_fclose(dat), 0);
  const std::string before = read_file(path);
  const auto second_at = static_cast<int32_t>(FILE_RECORD_SIZE + first.size() + 1);
  ASSERT_EQ(before.size(), static_cast<std::size_t>(second_at) + FILE_RECORD_SIZE + second.size() + 1);

  dat = dos_fopen(path.c_str(), "r+b", DosShare::DenyWrite);
  ASSERT_NE(dat, nullptr);
  DescriptionEntry e;
  ASSERT_TRUE(read_description_entry(dat, 0, &e));
  EXPECT_STREQ(e.record.name, "A.ZIP");
  EXPECT_EQ(std::string(e.description), first);
  ASSERT_TRUE(read_description_entry(dat, second_at, &e));
  EXPECT_STREQ(e.record.name, "B.ZIP");
  EXPECT_EQ(std::string(e.description), second);

  e.record.sent_count = 0x0102;
  ASSERT_TRUE(rewrite_file_record(dat, second_at, e.record));
  ASSERT_EQ(dos_fclose(dat), 0);
  std::string expected = before;
  expected[second_at + 108] = 0x02;
  expected[second_at + 109] = 0x01;
  EXPECT_EQ(read_file(path), expected);
}

// A position the index gives is outside input: every one that does not lead
// to a whole, sound entry is refused.
TEST(DescriptionFile, ReadRefusesPositionsThatDoNotLeadToAWholeEntry) {
  const std::string text = "Text\r\n";
  const std::string entry = entry_bytes("A.ZIP", text);
  std::string unsound = entry;
  unsound[110] = 0;  // desc_len 0
  unsound[111] = 0;
  const struct {
    const char* what;
    std::string bytes;
    int32_t offset;
  } cases[] = {
      {"negative position", entry, -1},
      {"position past the end", entry, static_cast<int32_t>(entry.size()) + 10},
      {"record cut short", entry.substr(0, FILE_RECORD_SIZE - 1), 0},
      {"description cut short", entry.substr(0, entry.size() - 1), 0},
      {"unsound record", unsound, 0},
      {"position inside an entry", entry + entry, 3},
  };
  ScratchDir dir("catalog");
  for (const auto& c : cases) {
    const std::string path = dir.write("CD.dat", c.bytes);
    DosStream* dat = dos_fopen(path.c_str(), "rb", DosShare::DenyWrite);
    ASSERT_NE(dat, nullptr);
    DescriptionEntry e;
    EXPECT_FALSE(read_description_entry(dat, c.offset, &e)) << c.what;
    dos_fclose(dat);
  }
}

// Walking a file in memory: each entry is found where the last one ended,
// and a file that ends inside an entry or holds an unsound record says so.
TEST(DescriptionFile, ScanWalksEntriesAndNamesWhereAFileGoesWrong) {
  const std::string text = "Text\r\n";
  const std::string entry = entry_bytes("A.ZIP", text);
  std::string unsound = entry;
  unsound[110] = static_cast<char>(0xFF);  // desc_len -1
  unsound[111] = static_cast<char>(0xFF);
  const struct {
    const char* what;
    std::string bytes;
    EntryScan second;  // what the walk finds after the first entry
  } cases[] = {
      {"one entry", entry, EntryScan::End},
      {"two entries", entry + entry, EntryScan::Found},
      {"a record cut short", entry + entry.substr(0, 50), EntryScan::Cut},
      {"a description cut short", entry + entry.substr(0, entry.size() - 1), EntryScan::Cut},
      {"an unsound record", entry + unsound, EntryScan::Unsound},
  };
  for (const auto& c : cases) {
    StoredEntry e;
    ASSERT_EQ(scan_description_entry(c.bytes, 0, &e), EntryScan::Found) << c.what;
    EXPECT_EQ(e.description, std::string_view(text.c_str(), text.size() + 1)) << c.what;
    const std::size_t next = e.offset + FILE_RECORD_SIZE + static_cast<std::size_t>(e.record.desc_len);
    EXPECT_EQ(next, entry.size()) << c.what;
    EXPECT_EQ(scan_description_entry(c.bytes, next, &e), c.second) << c.what;
    EXPECT_EQ(e.offset, next) << c.what;
  }
}

}  // namespace
