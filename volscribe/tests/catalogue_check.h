// Reading back what volscribe wrote: the records of a .dat, and the index
// checked against them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "btree/btree.h"
#include "catalog/catalogue_key.h"
#include "catalog/description_file.h"
#include "common/ascii_case.h"
#include "testsupport/scratch_dir.h"
#include "btree/check/index_check.h"

// One record of a .dat as read back.
struct Record {
  long pos;
  FileRecord head;
  std::string desc;  // the description text without its NUL
};

// Decodes every record; fails the test on a record that does not fit.
inline std::vector<Record> read_dat(const std::filesystem::path& file) {
  const std::string bytes = read_file(file);
  std::vector<Record> records;
  std::size_t pos = 0;
  StoredEntry e;
  for (EntryScan got; (got = scan_description_entry(bytes, pos, &e)) != EntryScan::End;) {
    if (got != EntryScan::Found) {
      ADD_FAILURE() << (got == EntryScan::Cut ? "entry cut short at " : "unsound record at ") << pos;
      break;
    }
    EXPECT_EQ(e.description.back(), '\0') << "description without its NUL at " << pos;
    Record r{static_cast<long>(pos), e.record, std::string(e.description.substr(0, e.description.size() - 1))};
    EXPECT_EQ(r.desc.find('\0'), std::string::npos);
    pos += FILE_RECORD_SIZE + e.description.size();
    records.push_back(r);
  }
  return records;
}

// Every record's key is found with cbfind at the position of the first
// record with that key; the index holds nothing else; the checker finds
// it sound.
inline void expect_index_of(const std::filesystem::path& idx, const std::vector<Record>& records) {
  const IndexCheck check = check_index(idx.string());
  EXPECT_TRUE(check.ok);
  for (const std::string& v : check.violations) ADD_FAILURE() << v;

  std::vector<std::pair<std::string, long>> keys;  // distinct keys, first position
  for (const Record& r : records) {
    const std::string key = catalogue_key(r.head.lib, r.head.name);
    bool seen = false;
    for (const auto& k : keys) seen = seen || ascii_iequal(k.first, key);
    if (!seen) keys.emplace_back(key, r.pos);
  }
  EXPECT_EQ(check.pairs, static_cast<int64_t>(keys.size()));

  ASSERT_EQ(cbinit(5, 512), 1);
  Tree* tree = cbopen(idx.c_str(), nullptr);
  ASSERT_NE(tree, nullptr);
  for (const auto& k : keys) {
    int32_t item = -1;
    EXPECT_EQ(cbfind(tree, k.first.c_str(), catalogue_key_length(k.first), &item), 2) << k.first;
    EXPECT_EQ(item, k.second) << k.first;
  }
  EXPECT_EQ(cbclose(tree), 1);
  EXPECT_EQ(cbexit(), 1);
}

