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
// The files themselves are compared by the calling script (check.sh).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/btree/catalog_keys.h"
#include "btree/tree_internal.h"
#include "platform/dos/dos_file.h"

namespace {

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
  for (const BlockBuffer* b = cb_pool->lru_head; b != nullptr; b = b->next) {
    d->add(b->handle);
    d->add(b->block_number);
    d->add(b->lock_count);
    d->add(b->dirty);
  }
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
  for (const BenchKey& k : keys) {
    if (insert(t, k) != 1) fail("cbinsert");
    add_pool_state(&d);
  }
  if (churn) {
    for (size_t i = 0; i < keys.size(); i += 2) {
      if (remove(t, keys[i]) != 1) fail("cbdelete");
      add_pool_state(&d);
    }
    for (size_t i = 0; i < keys.size(); i += 4) {
      if (insert(t, keys[i]) != 1) fail("cbinsert again");
      add_pool_state(&d);
    }
  }
  if (cbclose(t) != 1) fail("cbclose");
  add_pool_state(&d);
  if (cbexit() != 1) fail("cbexit");
  const size_t slash = path.find_last_of('/');
  std::printf("%s pool-trace %016llx\n", path.substr(slash + 1).c_str(),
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
  const std::vector<BenchKey> random_keys = make_catalog_keys(n, 20261222);
  build(dir + "/random.idx", DEFAULT_BUFFERS, random_keys, false);
  build(dir + "/sorted.idx", DEFAULT_BUFFERS, sorted_keys(random_keys), false);
  build(dir + "/churn.idx", MIN_BUFFERS, random_keys, true);
  return 0;
}
