// FileRecord bytes, catalogue keys and catalogue paths.
#include "catalog/file_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "catalog/catalogue_key.h"
#include "catalog/catalogue_paths.h"

namespace {

// The record is zeroed first because a later test compares whole structs with memcmp, so the bytes
// behind each text's NUL must be known too. Each number has unequal bytes, so a swapped byte order
// would show.
FileRecord sample_record() {
  FileRecord rec;
  std::memset(&rec, 0, sizeof rec);
  rec.lib = 0x0102;
  std::strcpy(rec.name, "FOO.ZIP");
  rec.size = 0x0A0B0C0D;
  rec.time = -2;
  std::strcpy(rec.location, "E:\\UTIL");
  rec.sent_count = 0x1234;
  rec.desc_len = 0x0789;
  return rec;
}

TEST(FileRecord, LayoutIsFixedLittleEndian) {
  unsigned char bytes[FILE_RECORD_SIZE];
  // The 0xEE fill makes a byte the encoder leaves unwritten differ from the zeros expected in the
  // unused tails of name and location.
  std::memset(bytes, 0xEE, sizeof bytes);
  encode_file_record(sample_record(), bytes);

  std::vector<unsigned char> expected(FILE_RECORD_SIZE, 0);
  expected[0] = 0x02;
  expected[1] = 0x01;
  std::memcpy(&expected[2], "FOO.ZIP", 7);
  const unsigned char size[] = {0x0D, 0x0C, 0x0B, 0x0A};
  std::memcpy(&expected[16], size, 4);
  // -2 is 0xFFFFFFFE in two's complement, and the low byte FE comes first.
  const unsigned char time[] = {0xFE, 0xFF, 0xFF, 0xFF};
  std::memcpy(&expected[20], time, 4);
  std::memcpy(&expected[28], "E:\\UTIL", 7);
  expected[108] = 0x34;
  expected[109] = 0x12;
  expected[110] = 0x89;
  expected[111] = 0x07;
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + FILE_RECORD_SIZE), expected);
}

TEST(FileRecord, DecodeGivesBackWhatWasEncoded) {
  unsigned char bytes[FILE_RECORD_SIZE];
  const FileRecord rec = sample_record();
  encode_file_record(rec, bytes);
  FileRecord back;
  EXPECT_TRUE(decode_file_record(bytes, &back));
  EXPECT_EQ(std::memcmp(&rec, &back, sizeof rec), 0);
}

TEST(FileRecord, DecodeRefusesUnsoundRecords) {
  const FileRecord rec = sample_record();
  unsigned char good[FILE_RECORD_SIZE];
  encode_file_record(rec, good);

  struct Damage {
    const char* what;
    std::size_t at;
    std::vector<unsigned char> bytes;
  };
  // Each case overwrites bytes at one offset of a good record. For desc_len the low byte comes
  // first, so 01 08 is 0x0801 = 2049, one more than the limit, and FF FF is -1. The text cases
  // fill a field to its last byte, leaving no room for a NUL.
  const std::vector<Damage> cases = {
      {"desc_len 0", 110, {0x00, 0x00}},
      {"desc_len 2049", 110, {0x01, 0x08}},
      {"desc_len negative", 110, {0xFF, 0xFF}},
      {"name without NUL", 2, std::vector<unsigned char>(14, 'N')},
      {"location without NUL", 28, std::vector<unsigned char>(80, 'L')},
  };
  for (const Damage& d : cases) {
    unsigned char bytes[FILE_RECORD_SIZE];
    std::memcpy(bytes, good, sizeof bytes);
    std::memcpy(bytes + d.at, d.bytes.data(), d.bytes.size());
    FileRecord out;
    EXPECT_FALSE(decode_file_record(bytes, &out)) << d.what;
    // Even a refused record must come out with both texts ended, so that printing its name or
    // location cannot run past the field.
    EXPECT_EQ(out.name[13], '\0') << d.what;
    EXPECT_EQ(out.location[79], '\0') << d.what;
  }

  unsigned char edge[FILE_RECORD_SIZE];
  std::memcpy(edge, good, sizeof edge);
  // 00 08 reads as 0x0800, the boundary value that must still be accepted.
  edge[110] = 0x00;
  edge[111] = 0x08;  // 2048, the largest description
  FileRecord out;
  EXPECT_TRUE(decode_file_record(edge, &out));
  EXPECT_EQ(out.desc_len, 2048);
}

TEST(CatalogueKey, AreaInTwoDigitsThenTheName) {
  const struct {
    int16_t lib;
    const char* name;
    const char* builder;
    const char* request;
  } cases[] = {
      {5, "FOO.ZIP", "05FOO.ZIP", "05FOO.ZIP"},
      {0, "A", "00A", "00A"},
      {42, "foo.zip", "42foo.zip", "42foo.zip"},
      {123, "FOO.ZIP", "123FOO.ZIP", "123FOO.ZIP"},
      {-5, "FOO.ZIP", "-05FOO.ZIP", "-5FOO.ZIP"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(catalogue_key(c.lib, c.name), c.builder);
    EXPECT_EQ(request_key(c.lib, c.name), c.request);
  }
  EXPECT_EQ(catalogue_key_length(catalogue_key(5, "FOO.ZIP")), 10);
}

TEST(CataloguePaths, DirectoryBackslashBaseNameExtension) {
  CdromConfig cfg{};
  std::strcpy(cfg.catalogue_dir, "C:\\CAT");
  EXPECT_EQ(area_list_path(cfg, "SHARE1"), "C:\\CAT\\SHARE1.dir");
  EXPECT_EQ(description_path(cfg, "SHARE1"), "C:\\CAT\\SHARE1.dat");
  EXPECT_EQ(index_path(cfg, "SHARE1"), "C:\\CAT\\SHARE1.idx");
}

}  // namespace
