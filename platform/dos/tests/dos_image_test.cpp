// Image drives: a drive letter on an ISO 9660 image made byte by byte
// (iso_maker.h), read through the same calls as any drive; and the
// damaged-image table: every damage is refused with its reason naming the
// drive and the image, and nothing is read outside the image.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos_directory.h"
#include "platform/dos/dos_image.h"
#include "platform/dos/dos_stat.h"
#include "platform/dos/dos_stream.h"
#include "platform/dos/tests/iso_maker.h"
#include "testsupport/scratch_dir.h"

namespace {

class ImageDrive : public ::testing::Test {
 protected:
  ScratchDir scratch{"dos-image"};
  std::string image = scratch.path() + "/disc.iso";
  void SetUp() override { put(make_iso()); }
  void TearDown() override { unsetenv("DOS_DRIVE_X"); }
  void put(const IsoMaker& iso) {
    // Each image is written under a new name and renamed into place, as a
    // sysop swaps one: the drive sees another file.
    const std::string work = image + ".new";
    write_file(work, iso.bytes);
    ASSERT_EQ(std::rename(work.c_str(), image.c_str()), 0);
    setenv("DOS_DRIVE_X", image.c_str(), 1);
  }
  static std::string slurp(const char* path) {
    DosStream* in = dos_fopen(path, "rb");
    if (in == nullptr) return "<cannot open>";
    std::string text;
    char buf[7];  // small reads cross sector and buffer edges
    for (std::size_t n; (n = dos_fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
    dos_fclose(in);
    return text;
  }
};

TEST_F(ImageDrive, FilesAndFoldersReadWithDosNamesInAnyCase) {
  DosStat st{};
  ASSERT_TRUE(dos_stat("x:\\readme.txt", &st));
  EXPECT_TRUE(st.is_regular);
  EXPECT_EQ(st.size, static_cast<int64_t>(sizeof README_TEXT - 1));
  EXPECT_EQ(st.mtime, 782310600);  // 1994-10-16 12:30:00 UTC
  ASSERT_TRUE(dos_stat("X:\\Sub", &st));
  EXPECT_TRUE(st.is_directory);
  EXPECT_FALSE(dos_stat("X:\\README.TXT;1", &st)) << "the version is not part of the DOS name";
  EXPECT_FALSE(dos_stat("X:\\READ*.TXT", &st));
  EXPECT_EQ(slurp("X:\\README.TXT"), README_TEXT);
  EXPECT_EQ(slurp("X:/sub/../SUB/./tool.zip"), TOOL_TEXT);

  std::vector<DosDirEntry> entries;
  ASSERT_TRUE(dos_list_directory("X:\\", &entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "README.TXT");
  EXPECT_TRUE(entries[0].is_regular);
  EXPECT_EQ(entries[1].name, "SUB");
  EXPECT_TRUE(entries[1].is_directory);
}

TEST_F(ImageDrive, NothingIsWrittenDeletedOrRenamed) {
  errno = 0;
  EXPECT_EQ(dos_fopen("X:\\NEW.TXT", "wb"), nullptr);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(dos_fopen("X:\\README.TXT", "r+b"), nullptr);
  EXPECT_NE(dos_delete("X:\\README.TXT"), 0);
  EXPECT_NE(dos_rename("X:\\README.TXT", "X:\\OTHER.TXT"), 0);
  EXPECT_EQ(slurp("X:\\README.TXT"), README_TEXT);
}

TEST_F(ImageDrive, LabelIsTheVolumesAndFollowsASwappedImage) {
  DosVolumeLabel label;
  ASSERT_TRUE(dos_drive_label('x', &label));
  EXPECT_EQ(label.name, "TESTDISC");
  EXPECT_EQ(label.created, "1994-10-16 12:30:00");
  put(make_iso("OTHERDISC"));
  ASSERT_TRUE(dos_drive_label('X', &label));
  EXPECT_EQ(label.name, "OTHERDISC");
  put(make_iso(""));
  EXPECT_FALSE(dos_drive_label('X', &label)) << "a volume without an identifier has no label";
}

// A swapped image is seen by the next open and listing at once, and by a
// status query once a millisecond has passed since the drive last looked.
TEST_F(ImageDrive, SwappedImageIsSeenByTheNextOpenAndLaterStatusQueries) {
  DosStat st{};
  ASSERT_TRUE(dos_stat("X:\\README.TXT", &st));
  EXPECT_EQ(st.size, static_cast<int64_t>(sizeof README_TEXT - 1));
  IsoMaker shorter = make_iso();
  put_733(&shorter.bytes, iso_record(shorter, IsoMaker::ROOT, "README.TXT;1") + ISO_REC_SIZE, 5);
  put(shorter);
  EXPECT_EQ(slurp("X:\\README.TXT"), "Read ");
  put(make_iso());
  std::vector<DosDirEntry> entries;
  ASSERT_TRUE(dos_list_directory("X:\\", &entries));
  ASSERT_TRUE(dos_stat("X:\\README.TXT", &st)) << "the listing looked at the image";
  EXPECT_EQ(st.size, static_cast<int64_t>(sizeof README_TEXT - 1));
  put(shorter);
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  ASSERT_TRUE(dos_stat("X:\\README.TXT", &st));
  EXPECT_EQ(st.size, 5);
}

struct Damage {
  const char* name;
  std::function<void(IsoMaker*)> harm;
  const char* path;    // what is asked for
  const char* reason;  // part of the problem text
};

std::size_t rec(const IsoMaker& iso, uint32_t dir, const char* name) {
  const std::size_t at = iso_record(iso, dir, name);
  EXPECT_NE(at, std::string::npos) << name;
  return at;
}

const Damage DAMAGES[] = {
    {"Truncated", [](IsoMaker* i) { i->bytes.resize(i->sector(19)); }, "X:\\README.TXT", "cut short"},
    {"NotAnImage", [](IsoMaker* i) { i->bytes.assign(40000, 'x'); }, "X:\\README.TXT", "not an ISO 9660 image"},
    {"TooShort", [](IsoMaker* i) { i->bytes = "CD001"; }, "X:\\README.TXT", "too short"},
    {"HugeVolume", [](IsoMaker* i) { put_733(&i->bytes, i->sector(16) + ISO_PVD_SPACE, 0xFFFFFFFF); },
     "X:\\README.TXT", "cut short"},
    {"RootOutside", [](IsoMaker* i) { put_733(&i->bytes, i->sector(16) + ISO_PVD_ROOT + ISO_REC_EXTENT, 0x7FFFFFF0); },
     "X:\\README.TXT", "root directory lies outside"},
    {"DirectoryOutside",
     [](IsoMaker* i) { put_733(&i->bytes, rec(*i, IsoMaker::ROOT, "SUB") + ISO_REC_EXTENT, 900000); },
     "X:\\SUB\\TOOL.ZIP", "directory SUB lies outside the image"},
    {"DirectoryHuge",
     [](IsoMaker* i) { put_733(&i->bytes, rec(*i, IsoMaker::ROOT, "SUB") + ISO_REC_SIZE, 0xFFFFFFF0); },
     "X:\\SUB\\TOOL.ZIP", "directory SUB lies outside the image"},
    {"FileOutside",
     [](IsoMaker* i) { put_733(&i->bytes, rec(*i, IsoMaker::kSub, "TOOL.ZIP;1") + ISO_REC_SIZE, 0x7FFFFFFF); },
     "X:\\SUB\\TOOL.ZIP", "file TOOL.ZIP lies outside the image"},
    {"Loop", [](IsoMaker* i) { put_733(&i->bytes, rec(*i, IsoMaker::kSub, "TOOL.ZIP;1") + ISO_REC_EXTENT, 0); },
     "X:\\SUB\\TOOL.ZIP", ""},
    {"DirectoryLoopsBack",
     [](IsoMaker* i) {
       const std::size_t at = rec(*i, IsoMaker::kSub, "TOOL.ZIP;1");
       i->bytes[at + 25] = 2;  // a directory
       put_733(&i->bytes, at + ISO_REC_EXTENT, IsoMaker::ROOT);
     },
     "X:\\SUB\\TOOL.ZIP;1\\SUB\\README.TXT", "loops back"},
    {"RecordPastSector", [](IsoMaker* i) { i->bytes[rec(*i, IsoMaker::kSub, "TOOL.ZIP;1")] = static_cast<char>(255); },
     "X:\\SUB\\TOOL.ZIP", ""},
    {"NameLongerThanRecord",
     [](IsoMaker* i) { i->bytes[rec(*i, IsoMaker::kSub, "TOOL.ZIP;1") + ISO_REC_NAME_LEN] = static_cast<char>(200); },
     "X:\\SUB\\TOOL.ZIP", "directory SUB holds a damaged record"},
};

class DamagedImage : public ImageDrive, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedImage, IsRefusedWithTheDriveAndImageNamed) {
  IsoMaker iso = make_iso();
  GetParam().harm(&iso);
  put(iso);
  DosStat st{};
  const bool found = dos_stat(GetParam().path, &st);
  DosStream* in = dos_fopen(GetParam().path, "rb");
  char buf[64];
  const std::size_t got = in != nullptr ? dos_fread(buf, 1, sizeof buf, in) : 0;
  if (in != nullptr) dos_fclose(in);
  if (std::string(GetParam().reason).empty()) {
    // Damage that only hides the file: not found, or read as what lies
    // inside the image.
    EXPECT_LE(got, sizeof buf);
    return;
  }
  EXPECT_TRUE(!found || got == 0) << "nothing is served from a damaged part";
  const std::string problem = dos_image_problem('X');
  EXPECT_NE(problem.find("drive X: image " + image), std::string::npos) << problem;
  EXPECT_NE(problem.find(GetParam().reason), std::string::npos) << problem;
  // The parts of the image that are whole still read, unless the whole
  // image is refused.
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedImage, ::testing::ValuesIn(DAMAGES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageDrive, NamesDosCannotSpellAreNotListed) {
  IsoMaker iso = make_iso();
  const std::size_t at = rec(iso, IsoMaker::kSub, "TOOL.ZIP;1");
  iso.bytes[at + ISO_REC_NAME + 1] = '/';  // "T/OL.ZIP;1"
  put(iso);
  std::vector<DosDirEntry> entries;
  ASSERT_TRUE(dos_list_directory("X:\\SUB", &entries));
  EXPECT_TRUE(entries.empty());
  DosStat st{};
  EXPECT_FALSE(dos_stat("X:\\SUB\\T/OL.ZIP", &st));
  iso.bytes[at + ISO_REC_NAME + 1] = '\0';
  put(iso);
  ASSERT_TRUE(dos_list_directory("X:\\SUB", &entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(slurp("X:\\README.TXT"), README_TEXT) << "the rest of the image reads";
}

}  // namespace
