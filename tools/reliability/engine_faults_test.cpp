// Fault injection into the index engine, in process: a catalogue-sized
// index is created, filled, closed, reopened and searched, with the Nth
// read, write, seek, commit or open failing, for every N up to the number
// of such calls the clean run makes. After every operation no buffer of the
// pool may be locked, and cbclose must take the handle off the list. A run
// in which every operation reported success must have built exactly the
// clean index; and rebuilding without a fault must always give it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "btree/btree.h"
#include "btree/library.h"  // the handle list, which a close must leave right
#include "btree/lru.h"
#include "platform/dos/dos_file.h"
#include "btree/check/index_check.h"
#include "tools/reliability/catalogue_state.h"

namespace {

constexpr DosOp OPS[] = {DosOp::Read, DosOp::Write, DosOp::Seek, DosOp::Commit, DosOp::Open};
constexpr const char* OP_NAMES[] = {"read", "write", "seek", "commit", "open"};

// Keys as the builder forms them: area and file name, in listing order (not
// sorted), so that the tree splits and redistributes on the way.
std::vector<std::pair<std::string, int32_t>> catalogue_keys() {
  std::vector<std::pair<std::string, int32_t>> keys;
  int32_t offset = 0;
  for (int i = 0; i < 150; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "%02d%s%04d.ZIP", (i * 7) % 23, (i % 3) != 0 ? "FILE" : "arc", (i * 37) % 1000);
    keys.emplace_back(key, offset);
    offset += 150 + i % 40;
  }
  return keys;
}

struct Scenario {
  bool all_succeeded = true;   // every call returned success
  std::vector<std::string> broken;  // contract breaches seen
  std::vector<std::string> wrong_items;  // keys found (2) with the item not stored
};

void check_unlocked(Scenario* s, const std::string& after) {
  if (!pool_unlocked(library_pool())) s->broken.push_back(after + " left a buffer locked");
}

// A close whose flush failed leaves the handle open so that it can be closed
// again; the fault has passed by then, so the second close must succeed and
// take the handle off the list. Any other close must take it off at once.
void close_tree(Tree* t, Scenario* s, const std::string& when) {
  const bool flush_failed = cbclose(t) != 1 && cb_function == CBF_CLOSE && tree_list == t;
  if (flush_failed) {
    s->all_succeeded = false;
    if (cbclose(t) != 1) s->broken.push_back("second cbclose " + when + " failed");
  } else if (cb_error != CBE_NONE) {
    s->all_succeeded = false;
  }
  check_unlocked(s, "cbclose " + when);
  if (tree_list != nullptr) s->broken.push_back("cbclose " + when + " left the handle on the list");
}

// Builds the index at path, then reads every key back.
Scenario run_scenario(const std::string& path, const std::vector<std::pair<std::string, int32_t>>& keys) {
  Scenario s;
  Tree* t = cbcreate(path.c_str(), nullptr, DEFAULT_BLOCK_SIZE);
  check_unlocked(&s, "cbcreate");
  if (t == nullptr) {
    s.all_succeeded = false;
    return s;
  }
  for (const auto& [key, item] : keys) {
    if (cbinsert(t, key.c_str(), static_cast<int16_t>(key.size() + 1), item, 0) != 1) s.all_succeeded = false;
    check_unlocked(&s, "cbinsert " + key);
  }
  close_tree(t, &s, "after building");
  t = cbopen(path.c_str(), nullptr);
  check_unlocked(&s, "cbopen");
  if (t == nullptr) {
    s.all_succeeded = false;
    return s;
  }
  for (const auto& [key, item] : keys) {
    int32_t found = -1;
    const int16_t r = cbfind(t, key.c_str(), static_cast<int16_t>(key.size() + 1), &found);
    if (r == -1) s.all_succeeded = false;
    if (r != CB_FOUND && r != CB_NEXT_PAIR && r != CB_BEYOND_LAST && r != -1) s.broken.push_back("cbfind result " + std::to_string(r));
    // A lookup that gives 2 must have stored the item (see the known fault
    // below); any other answer to a stored key is a failure reported as such
    // or the one the fault caused.
    if (s.all_succeeded && r != CB_FOUND) s.broken.push_back("lookup of " + key + " gave " + std::to_string(r) + " without a failure");
    if (r == CB_FOUND && found != item) s.wrong_items.push_back(key);
    check_unlocked(&s, "cbfind " + key);
  }
  close_tree(t, &s, "after reading");
  return s;
}

class EngineFaults : public ::testing::Test {
 protected:
  std::string dir;
  std::string path;
  void SetUp() override {
    char pattern[] = "/tmp/engine-faults-XXXXXX";
    dir = mkdtemp(pattern);
    path = dir + "/FAULT.idx";
    dos_fault_reset();
    ASSERT_EQ(cbinit(DEFAULT_BUFFERS, DEFAULT_BLOCK_SIZE), 1);
  }
  void TearDown() override {
    dos_fault_reset();
    cbexit();
    remove_tree(dir);
  }
};

TEST_F(EngineFaults, EveryFailingCallIsReportedLeavesNoBufferLockedAndARebuildIsClean) {
  const auto keys = catalogue_keys();
  const Scenario clean = run_scenario(path, keys);
  ASSERT_TRUE(clean.all_succeeded);
  ASSERT_TRUE(clean.broken.empty()) << clean.broken.front();
  const CatalogueState clean_index = read_catalogue(dir, "FAULT");
  ASSERT_TRUE(clean_index.idx_sound) << clean_index.problem;
  ASSERT_EQ(clean_index.pairs.size(), keys.size());
  long counts[5];
  for (int op = 0; op < 5; ++op) counts[op] = dos_call_count(OPS[op]);

  for (int op = 0; op < 5; ++op) {
    int reported = 0, unharmed = 0, found_without_item = 0;
    for (long n = 1; n <= counts[op]; ++n) {
      const std::string fault = std::string(OP_NAMES[op]) + ":" + std::to_string(n);
      dos_fault_reset();
      dos_fault_arm(OPS[op], n);
      const Scenario s = run_scenario(path, keys);
      dos_fault_reset();
      for (const std::string& b : s.broken) ADD_FAILURE() << fault << ": " << b;
      if (!s.wrong_items.empty()) ++found_without_item;
      if (s.all_succeeded && s.wrong_items.empty()) {
        ++unharmed;
        const CatalogueState built = read_catalogue(dir, "FAULT");
        EXPECT_TRUE(same_catalogue(built, clean_index))
            << fault << ": every call succeeded but the index differs: " << built.problem;
      } else {
        ++reported;
      }
      const Scenario again = run_scenario(path, keys);
      EXPECT_TRUE(again.all_succeeded && again.broken.empty())
          << fault << ": rebuild failed" << (again.broken.empty() ? "" : ": " + again.broken.front());
      EXPECT_TRUE(same_catalogue(read_catalogue(dir, "FAULT"), clean_index)) << fault << ": rebuild differs";
    }
    std::cout << "engine faults " << OP_NAMES[op] << ": runs " << counts[op] << ", failure reported " << reported
              << ", no failure and the clean index " << unharmed << "; lookups found without their item "
              << found_without_item << "\n";
  }
}


// A lookup that meets a failing read answers -1: never 2 "found" with an
// item not stored (the mailer would serve whatever record its item variable
// pointed at), and never 3 "not found" (the mailer would drop the request).
TEST_F(EngineFaults, LookupThatCannotReadAnswersFailure) {
  const auto keys = catalogue_keys();
  ASSERT_TRUE(run_scenario(path, keys).all_succeeded);
  Tree* t = cbopen(path.c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  const long reads_before = dos_call_count(DosOp::Read);
  int failing_lookups = 0;
  for (const auto& [key, item] : keys) {
    for (long n = 1; n <= 4; ++n) {
      const long now = dos_call_count(DosOp::Read);
      dos_fault_arm(DosOp::Read, n);
      int32_t found = -77;
      const int16_t r = cbfind(t, key.c_str(), static_cast<int16_t>(key.size() + 1), &found);
      const bool hit = dos_call_count(DosOp::Read) >= now + n;
      dos_fault_arm(DosOp::Read, 0);
      if (!hit) continue;
      ++failing_lookups;
      EXPECT_EQ(r, -1) << key << " with read " << n << " of the lookup failing: item " << found;
    }
  }
  EXPECT_GT(failing_lookups, 0) << "no lookup read a block (" << reads_before << " reads before)";
  cbclose(t);
}

}  // namespace
