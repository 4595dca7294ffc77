#include "orbmail/copy_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "testsupport/scratch_dir.h"
#include "platform/dos/dos_stream.h"

namespace {

// Going through uint32_t gives negative numbers a defined bit pattern: -7 becomes F9 FF FF FF, and
// 99999 becomes 9F 86 01 00.
std::string le32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
          static_cast<char>((u >> 16) & 0xFF), static_cast<char>(u >> 24)};
}

TEST(CopyName, NamesHaveFiveDigits) {
  EXPECT_EQ(copy_name_for(0), "CD00000");
  EXPECT_EQ(copy_name_for(42), "CD00042");
  EXPECT_EQ(copy_name_for(99999), "CD99999");
}

TEST(CopyName, CounterAdvancesAndWraps) {
  const struct {
    const char* what;
    bool present;
    std::string stored;
    int32_t next;
  } cases[] = {
      {"absent: numbering starts at 0", false, "", 0},
      {"after 0", true, le32(0), 1},
      {"after 41", true, le32(41), 42},
      {"after 99998", true, le32(99998), 99999},
      {"after 99999 it wraps", true, le32(99999), 0},
      {"beyond the range", true, le32(250000), 0},
      {"negative", true, le32(-7), 0},
      {"empty file reads as 0", true, "", 1},
      {"only the first 4 bytes count", true, le32(5) + "junk", 6},
      {"a cd.new left by a cut-off write", true, le32(8), 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir("orbmail-test");
    dir.enter();
    if (c.present) write_file(CD_NUM_PATH, c.stored);
    if (c.next == 9) write_file(CD_NUM_NEW_PATH, "a longer, torn number");
    int32_t number = -1;
    ASSERT_EQ(next_copy_number(&number), CopyName::Chosen);
    EXPECT_EQ(number, c.next);
    EXPECT_EQ(read_file(CD_NUM_PATH), le32(c.next));
  }
}

TEST(CopyName, CounterThatCannotBeUsedStopsTheSearch) {
  {
    ScratchDir dir("orbmail-test");
    dir.enter();
    std::filesystem::create_directory(CD_NUM_PATH);
    int32_t number = -1;
    EXPECT_EQ(next_copy_number(&number), CopyName::CounterUnreadable);
    std::string name, dest;
    EXPECT_EQ(choose_copy_name(dir.path() + "/", &name, &dest), CopyName::CounterUnreadable);
  }
  {
    // Another holder that keeps everyone out: cd.num cannot even be read.
    ScratchDir dir("orbmail-test");
    dir.enter();
    write_file(CD_NUM_PATH, le32(3));
    DosStream* holder = dos_fopen(CD_NUM_PATH, "r+b", DosShare::DenyReadWrite);
    ASSERT_NE(holder, nullptr);
    int32_t number = -1;
    EXPECT_EQ(next_copy_number(&number), CopyName::CounterUnreadable);
    dos_fclose(holder);
    EXPECT_EQ(read_file(CD_NUM_PATH), le32(3));
  }
  {
    // A reader that denies writers: cd.num is read but cannot be written,
    // and it is left whole (the lock comes before the truncation).
    ScratchDir dir("orbmail-test");
    dir.enter();
    write_file(CD_NUM_PATH, le32(3));
    DosStream* holder = dos_fopen(CD_NUM_PATH, "rb", DosShare::DenyWrite);
    ASSERT_NE(holder, nullptr);
    int32_t number = -1;
    EXPECT_EQ(next_copy_number(&number), CopyName::CounterUnwritable);
    dos_fclose(holder);
    EXPECT_EQ(read_file(CD_NUM_PATH), le32(3));
  }
}

TEST(CopyName, SkipsNamesAlreadyInTheTemporaryDirectory) {
  ScratchDir dir("orbmail-test");
  dir.enter();
  std::filesystem::create_directory("temp");
  write_file("temp/CD00042", "waiting for download");
  std::filesystem::create_directory("temp/CD00043");  // a directory takes the name too
  write_file(CD_NUM_PATH, le32(41));
  std::string name, dest;
  // From 41 the search passes 42, a file, and 43, a directory, and leaves the counter at the
  // number chosen, 44. The directory argument brings its own separator, as the name follows it
  // directly in dest.
  ASSERT_EQ(choose_copy_name("temp\\", &name, &dest), CopyName::Chosen);
  EXPECT_EQ(name, "CD00044");
  EXPECT_EQ(dest, "temp\\CD00044");
  EXPECT_EQ(read_file(CD_NUM_PATH), le32(44));
  EXPECT_EQ(read_file("temp/CD00042"), "waiting for download");
}

// A pass's view of the temporary directory: names there in any letter case,
// a file or a directory, are taken, and so is every name the pass chose;
// what the pass does not make is seen as it was at its first name.
TEST(CopyName, APassSeesTheDirectoryOnceAndTheNamesItChose) {
  ScratchDir dir("orbmail-test");
  dir.enter();
  std::filesystem::create_directory("temp");
  write_file("temp/cd00042", "waiting, in lower case");
  std::filesystem::create_directory("temp/CD00044");
  write_file(CD_NUM_PATH, le32(41));
  TempNames names;
  std::string name, dest;
  ASSERT_EQ(choose_copy_name("temp\\", &name, &dest, &names), CopyName::Chosen);
  EXPECT_EQ(name, "CD00043");
  // The pass chose CD00043 but made nothing of it; cd.num is set back, as a
  // copy that failed leaves it: the pass still does not hand the name out twice.
  write_file(CD_NUM_PATH, le32(41));
  ASSERT_EQ(choose_copy_name("temp\\", &name, &dest, &names), CopyName::Chosen);
  EXPECT_EQ(name, "CD00045");
  EXPECT_EQ(dest, "temp\\CD00045");
  EXPECT_EQ(read_file(CD_NUM_PATH), le32(45));
  release_temp_names(&names);
  // A new view sees the directory anew.
  ASSERT_EQ(choose_copy_name("temp\\", &name, &dest, &names), CopyName::Chosen);
  EXPECT_EQ(name, "CD00046");
  write_file(CD_NUM_PATH, le32(41));
  release_temp_names(&names);
  ASSERT_EQ(choose_copy_name("temp\\", &name, &dest, &names), CopyName::Chosen);
  EXPECT_EQ(name, "CD00043");
  release_temp_names(&names);
}

TEST(CopyName, SearchEndsWhenEveryNameIsTaken) {
  ScratchDir dir("orbmail-test");
  dir.enter();
  std::filesystem::create_directory("temp");
  // Hard links make the 100,000 names quickly (a file takes some 65,000).
  std::string first;
  for (int32_t n = 0; n <= COPY_NUMBER_MAX; ++n) {
    const std::string name = "temp/" + copy_name_for(n);
    // True for 0 and 50000 only, so two real files carry 50,000 names each, within the limit on
    // links.
    if (n % 50000 == 0) {
      write_file(name, "");
      first = name;
    } else {
      ASSERT_EQ(::link(first.c_str(), name.c_str()), 0) << name;
    }
  }
  write_file(CD_NUM_PATH, le32(500));
  std::string name, dest;
  EXPECT_EQ(choose_copy_name("temp\\", &name, &dest), CopyName::NoFreeName);
  // A full round from 500 would try 501 to 99999 and then 0 to 500, ending where it began.
  EXPECT_EQ(read_file(CD_NUM_PATH), le32(500));
}

}  // namespace
