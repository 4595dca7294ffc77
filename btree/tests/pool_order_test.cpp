// The order in which the engine works the buffer pool is part of what it
// writes: which buffer a get reuses decides which changed block is written
// back when, and a flush writes the changed blocks in the pool's order. These
// runs record, after every call, the pool's blocks from the least to the most
// recently used end with their lock counts and dirty flags and the number of
// reads, writes and seeks made so far, and the index's bytes at the end. The
// figures were taken from the engine as it stood before its calls stopped
// getting a block twice; any change to which blocks are read or written, or
// in what order, changes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "btree/tests/test_util.h"
#include "platform/dos/dos_file.h"

namespace {

// FNV-1a over 64-bit values.
struct Digest {
  uint64_t h = 1469598103934665603ull;
  void add(int64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= static_cast<uint64_t>(v >> (8 * i)) & 0xff;
      h *= 1099511628211ull;
    }
  }
};

// The pool's state and the file transfers so far. Handles are left out: the
// number the system gives a file depends on what else the process has open.
void add_pool_state(Digest* d) {
  for (const BlockBuffer* b = cb_pool->lru_head; b != nullptr; b = b->next) {
    d->add(b->block_number);
    d->add(b->lock_count);
    d->add(b->dirty);
  }
  d->add(dos_call_count(DosOp::Read));
  d->add(dos_call_count(DosOp::Write));
  d->add(dos_call_count(DosOp::Seek));
}

struct Key {
  std::string bytes;  // with its NUL
  int32_t item;
};

// Catalogue-like keys: an area number and a DOS file name of 1 to 8
// characters with an extension, distinct, in a shuffled order.
std::vector<Key> make_keys(int n) {
  uint32_t s = 12345;
  auto next = [&s] { return s = s * 1103515245u + 12345u, s >> 8; };
  std::vector<Key> keys;
  std::vector<std::string> seen;
  while (static_cast<int>(keys.size()) < n) {
    char name[32];
    const int len = 1 + static_cast<int>(next() % 8);
    int p = std::snprintf(name, sizeof name, "%02u", next() % 12);
    for (int i = 0; i < len; ++i) name[p++] = static_cast<char>('A' + next() % 26);
    name[p] = 0;
    std::string k = std::string(name) + ".ZIP";
    if (std::find(seen.begin(), seen.end(), k) != seen.end()) continue;
    seen.push_back(k);
    keys.push_back({k + '\0', static_cast<int32_t>(keys.size() * 37)});
  }
  return keys;
}

struct Workload {
  const char* name;
  int16_t buffers;
  bool sorted;
  uint64_t want;
};

// Inserts every key, looks each up (and a key that is not stored), deletes
// every third, inserts every sixth again, and closes the index.
uint64_t run(const Workload& r, const std::vector<Key>& keys_in) {
  std::vector<Key> keys = keys_in;
  if (r.sorted)
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
      return default_compare(reinterpret_cast<const unsigned char*>(a.bytes.data()),
                             static_cast<int16_t>(a.bytes.size()),
                             reinterpret_cast<const unsigned char*>(b.bytes.data()),
                             static_cast<int16_t>(b.bytes.size())) < 0;
    });
  const std::string path = scratch_path(std::string(r.name) + ".idx");
  EXPECT_EQ(cbinit(r.buffers, 512), 1);
  dos_fault_reset();
  Digest d;
  Tree* t = cbcreate(path.c_str(), nullptr, 512);
  EXPECT_NE(t, nullptr);
  auto len = [](const Key& k) { return static_cast<int16_t>(k.bytes.size()); };
  for (const Key& k : keys) {
    EXPECT_EQ(cbinsert(t, k.bytes.data(), len(k), k.item, 0), 1);
    add_pool_state(&d);
  }
  for (const Key& k : keys) {
    int32_t item = -1;
    EXPECT_EQ(cbfind(t, k.bytes.data(), len(k), &item), CB_FOUND);
    add_pool_state(&d);
  }
  int32_t item;
  cbfind(t, "05", 3, &item);
  add_pool_state(&d);
  for (size_t i = 0; i < keys.size(); i += 3) {
    EXPECT_EQ(cbdelete(t, keys[i].bytes.data(), len(keys[i]), keys[i].item), 1);
    add_pool_state(&d);
  }
  for (size_t i = 0; i < keys.size(); i += 6) {
    EXPECT_EQ(cbinsert(t, keys[i].bytes.data(), len(keys[i]), keys[i].item, 0), 1);
    add_pool_state(&d);
  }
  EXPECT_EQ(cbclose(t), 1);
  add_pool_state(&d);
  EXPECT_EQ(cbexit(), 1);
  for (unsigned char c : read_file_bytes(path)) d.add(c);
  return d.h;
}

TEST(PoolOrder, EveryCallWorksThePoolAsBefore) {
  const std::vector<Key> keys = make_keys(5000);
  const Workload runs[] = {
      {"random4", 4, false, 0x737f80d10538537eull},
      {"random5", 5, false, 0xc3500fd9d9039b8cull},
      {"sorted4", 4, true, 0x943b8dd61cc1ed70ull},
      {"random12", 12, false, 0x4fcde48d29746461ull},
  };
  for (const Workload& r : runs) {
    reset_library();
    const uint64_t got = run(r, keys);
    EXPECT_EQ(got, r.want) << r.name << ": 0x" << std::hex << got;
  }
  reset_library();
}

}  // namespace
