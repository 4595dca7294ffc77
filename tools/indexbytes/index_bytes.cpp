// index_bytes: builds the benchmark's catalogue-like indexes so that a change
// to the engine can be shown to write the same files and to work the buffer
// pool in the same order.
//
//   index_bytes DIR [KEYS]
//
// Writes into DIR:
//   random.idx  KEYS keys (default 200,000) inserted in random order through
//               the default pool of 5 buffers;
//   sorted.idx  the same keys inserted in key order;
//   churn.idx   random.idx's keys in a pool of 4 buffers, then every other
//               key deleted and half of those inserted again, so that
//               shifts, splits, joins and root changes all take part.
// and prints one line per build: the file name and a digest of the pool's
// state (the blocks in least- to most-recently-used order, their lock counts
// and dirty flags) and of the counts of reads, writes and seeks after every
// call, so that any change in the order of gets, puts, reads or writes shows.
// Then random.idx and sorted.idx are opened again in a fresh default pool and
// every key is looked up, in random order and in key order, each run with a
// line of its own ("finds"). The files themselves are compared by the calling
// script (check.sh).
//
// On standard error, apart from the figures, it prints how many blocks the
// engine got from the pool per call of each kind. Gets of a block that is in
// the pool make no transfer, so their number may change while the figures
// stay the same; it is counted by wrapping the pool's two get calls at link
// time (CMakeLists.txt), which leaves the engine without a counter of its own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/lru.h"
#include "platform/dos/dos_file.h"
#include "testsupport/catalogue_keys.h"

// The wrapped gets (the linker's --wrap of the two mangled names).
long pool_gets = 0;
extern "C" {
unsigned char* __real__Z9get_blockP7LruFilei(LruFile* file, int32_t block);
unsigned char* __real__Z15get_empty_blockP7LruFilei(LruFile* file, int32_t block);
unsigned char* __wrap__Z9get_blockP7LruFilei(LruFile* file, int32_t block) {
  ++pool_gets;
  return __real__Z9get_blockP7LruFilei(file, block);
}
unsigned char* __wrap__Z15get_empty_blockP7LruFilei(LruFile* file, int32_t block) {
  ++pool_gets;
  return __real__Z15get_empty_blockP7LruFilei(file, block);
}
}

namespace {

// Gets per call since the count was last taken.
struct GetCount {
  long start = pool_gets;
  void print(const std::string& file, const char* call, size_t calls) {
    std::fprintf(stderr, "%s: %.3f gets per %s\n", file.c_str(),
                 static_cast<double>(pool_gets - start) / static_cast<double>(calls), call);
    start = pool_gets;
  }
};

std::string base_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// FNV-1a over 64-bit words: a digest, not a checksum of the file.
struct Digest {
  uint64_t h = 1469598103934665603ull;
  void add(int64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= static_cast<uint64_t>(v >> (8 * i)) & 0xff;
      h *= 1099511628211ull;
    }
  }
};

void add_pool_state(Digest* d) {
  for_each_buffer(library_pool(), [d](const BlockBuffer& b) {
    d->add(b.handle);
    d->add(b.block_number);
    d->add(b.lock_count);
    d->add(b.dirty);
  });
  d->add(dos_call_count(DosOp::Read));
  d->add(dos_call_count(DosOp::Write));
  d->add(dos_call_count(DosOp::Seek));
}

[[noreturn]] void fail(const char* step) {
  std::fprintf(stderr, "index_bytes: %s failed: %s / %s\n", step, error_text(cb_error),
               context_text(cb_context));
  std::exit(1);
}

int16_t insert(Tree* t, const BenchKey& k) {
  return cbinsert(t, k.bytes.data(), static_cast<int16_t>(k.bytes.size()), k.item, 0);
}

int16_t remove(Tree* t, const BenchKey& k) {
  return cbdelete(t, k.bytes.data(), static_cast<int16_t>(k.bytes.size()), k.item);
}

// Builds path from the keys in a pool of `buffers`; with churn, deletes every
// other key and inserts every fourth one again.
void build(const std::string& path, int16_t buffers, const std::vector<BenchKey>& keys,
           bool churn) {
  if (cbinit(buffers, 512) != 1) fail("cbinit");
  dos_fault_reset();
  Digest d;
  Tree* t = cbcreate(path.c_str(), nullptr, 512);
  if (t == nullptr) fail("cbcreate");
  GetCount gets;
  for (const BenchKey& k : keys) {
    if (insert(t, k) != 1) fail("cbinsert");
    add_pool_state(&d);
  }
  gets.print(base_name(path), "insert", keys.size());
  if (churn) {
    size_t calls = 0;
    for (size_t i = 0; i < keys.size(); i += 2, ++calls) {
      if (remove(t, keys[i]) != 1) fail("cbdelete");
      add_pool_state(&d);
    }
    gets.print(base_name(path), "delete", calls);
    calls = 0;
    for (size_t i = 0; i < keys.size(); i += 4, ++calls) {
      if (insert(t, keys[i]) != 1) fail("cbinsert again");
      add_pool_state(&d);
    }
    gets.print(base_name(path), "insert again", calls);
  }
  if (cbclose(t) != 1) fail("cbclose");
  add_pool_state(&d);
  if (cbexit() != 1) fail("cbexit");
  std::printf("%s pool-trace %016llx\n", base_name(path).c_str(),
              static_cast<unsigned long long>(d.h));
}

// Opens path in a fresh default pool and looks every key up, in the given
// order; every key must be found.
void find_all(const std::string& path, const std::vector<BenchKey>& keys, const char* order) {
  if (cbinit(DEFAULT_BUFFERS, 512) != 1) fail("cbinit");
  dos_fault_reset();
  Digest d;
  Tree* t = cbopen(path.c_str(), nullptr);
  if (t == nullptr) fail("cbopen");
  GetCount gets;
  for (const BenchKey& k : keys) {
    int32_t item;
    if (cbfind(t, k.bytes.data(), static_cast<int16_t>(k.bytes.size()), &item) != CB_FOUND ||
        item != k.item)
      fail("cbfind");
    add_pool_state(&d);
  }
  gets.print(base_name(path), order, keys.size());
  if (cbclose(t) != 1) fail("cbclose");
  add_pool_state(&d);
  if (cbexit() != 1) fail("cbexit");
  std::printf("%s %s pool-trace %016llx\n", base_name(path).c_str(), order,
              static_cast<unsigned long long>(d.h));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: index_bytes DIR [KEYS]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int n = argc == 3 ? std::atoi(argv[2]) : 200000;
  if (n <= 0) {
    std::fprintf(stderr, "index_bytes: KEYS must be a positive number\n");
    return 2;
  }
  // The benchmark's keys, with its seed.
  const std::vector<BenchKey> random_keys = make_catalogue_keys(n, 20261222);
  const std::vector<BenchKey> in_order = sorted_keys(random_keys, default_compare);
  build(dir + "/random.idx", DEFAULT_BUFFERS, random_keys, false);
  build(dir + "/sorted.idx", DEFAULT_BUFFERS, in_order, false);
  build(dir + "/churn.idx", MIN_BUFFERS, random_keys, true);
  for (const char* file : {"/random.idx", "/sorted.idx"}) {
    find_all(dir + file, random_keys, "find");
    find_all(dir + file, in_order, "find-in-order");
  }
  return 0;
}
