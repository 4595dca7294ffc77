// An index (.idx) from arbitrary bytes, or a sound index with bytes of the
// input written over it: cbopen, a walk of the leaf chain through the
// engine's checked node access, cbfind for keys taken from the walk and for
// a few fixed ones, then a run of cbinsert and cbdelete calls, each followed
// by a flush and the index checker, then cbclose.
//
// Each call must give one of its defined results, and after each one no
// buffer of the pool may still be locked; cbclose must take the handle off
// the list whatever the file held. While the checker finds the file sound,
// every call must leave it sound, with one pair more after an insertion that
// succeeded, one fewer after a deletion that succeeded, and as many after a
// call that failed. A file that is not sound must only give defined results:
// the engine may refuse it anywhere, but an assertion, a read outside a
// buffer or an overflow stops the run.
//
// Input: a first byte 'D' asks for a damaged sound index: byte 1 picks one
// of the sound indexes made at start, byte 2 holds flags (1: make the
// control record's parity right after the changes; 2: cut the file to the
// length in bytes 3 and 4), and from there on each three bytes write one:
// its offset (16 bits, little-endian, taken modulo the length) and its
// value. Any other input is the whole file.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/check/index_check.h"
#include "btree/tree_internal.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

constexpr int MAX_WALK = 4096;  // leaves visited at most
constexpr std::size_t MAX_KEYS = 32;
constexpr int CHANGES = 24;  // insertions and deletions after the finds

const char* const FIXED_KEYS[] = {"", "00", "05FOO.ZIP", "07hexedit.zip", "99~~~~~~~~"};

std::vector<std::string> sound_images;

// Sound indexes of several shapes: five levels of short keys at block size
// 64, the smallest block size, keys of the longest length at block size 64,
// and one with freed blocks on its chain.
void make_sound_images() {
  struct Shape {
    int16_t block_size;
    int keys;
    int key_length;
    bool delete_some;
  };
  const Shape shapes[] = {{64, 100, 6, false}, {38, 40, 6, false}, {64, 40, 36, false},
                          {64, 120, 6, true}};
  const uint8_t none = 0;
  for (const Shape& s : shapes) {
    const std::string path = fuzz_memory_file("SOUND.IDX", &none, 0);
    Tree* t = cbcreate(path.c_str(), nullptr, s.block_size);
    fuzz_require(t != nullptr, "cbcreate of a sound index failed");
    for (int i = 0; i < s.keys; ++i) {
      std::string k = "k" + std::to_string(100 + i * 7 % s.keys);
      k.resize(static_cast<std::size_t>(s.key_length), static_cast<char>('a' + i % 26));
      fuzz_require(cbinsert(t, k.data(), static_cast<int16_t>(k.size()), i, 0) == 1,
                   "cbinsert into a sound index failed");
      if (s.delete_some && i % 3 == 2)
        fuzz_require(cbdelete(t, k.data(), static_cast<int16_t>(k.size()), i) == 1,
                     "cbdelete from a sound index failed");
    }
    fuzz_require(cbclose(t) == 1, "cbclose of a sound index failed");
    sound_images.push_back(fuzz_memory_content(path));
  }
}

std::string image_of(const uint8_t* data, std::size_t size) {
  if (size < 3 || data[0] != 'D') return std::string(reinterpret_cast<const char*>(data), size);
  std::string image = sound_images[data[1] % sound_images.size()];
  const uint8_t flags = data[2];
  std::size_t at = 3;
  if ((flags & 2) != 0 && size >= 5) {
    image.resize((data[3] | (data[4] << 8)) % (image.size() + 64), '\0');
    at = 5;
  }
  for (; at + 3 <= size && !image.empty(); at += 3)
    image[(data[at] | (data[at + 1] << 8)) % image.size()] = static_cast<char>(data[at + 2]);
  if ((flags & 1) != 0 && image.size() >= 26) {
    auto* b = reinterpret_cast<unsigned char*>(image.data());
    store_i16le(b + 24, control_parity(b, 12));
  }
  return image;
}

void find_key(Tree* tree, const std::string& key) {
  int32_t item = 0;
  const int16_t r = cbfind(tree, key.data(), static_cast<int16_t>(key.size()), &item);
  fuzz_require(r == CB_FOUND || r == CB_NEXT_PAIR || r == CB_BEYOND_LAST || r == -1, "cbfind gave an undefined result");
  fuzz_require(pool_unlocked(cb_pool), "cbfind left a buffer locked");
}

// Follows right_sibling from first_leaf, as a reader of the whole catalogue
// would, collecting a few pairs on the way.
void walk_leaves(Tree* tree, std::vector<std::pair<std::string, int32_t>>* pairs) {
  int32_t block = tree->control->first_leaf;
  for (int steps = 0; block > 0 && steps < MAX_WALK; ++steps) {
    unsigned char* node = get_node(tree, block, CBC_NEXT_KEY);
    if (node == nullptr) break;
    const int count = key_count(node);
    for (int i = 0; i < count && pairs->size() < MAX_KEYS; ++i) {
      const SearchKey k = key_of_entry(node, i, 1);
      pairs->emplace_back(
          std::string(reinterpret_cast<const char*>(k.key), static_cast<std::size_t>(k.key_length)),
          k.item);
    }
    const int32_t next = right_sibling(node);
    fuzz_require(release_node(tree, node) == 1, "release of an unchanged node failed");
    block = next;
  }
  fuzz_require(pool_unlocked(cb_pool), "walk left a buffer locked");
}

// The file as the checker sees it once the engine has written it back.
IndexCheck check_after_flush(Tree* tree, const std::string& path) {
  const int16_t r = cbflush(tree);
  fuzz_require(r == 1 || r == -1, "cbflush gave an undefined result");
  fuzz_require(pool_unlocked(cb_pool), "cbflush left a buffer locked");
  return check_index_image(fuzz_memory_content(path));
}

// Insertions and deletions of walked pairs, of pairs next to them and of the
// fixed keys, chosen by a generator seeded from the input.
void change_pairs(Tree* tree, const std::string& path, const std::string& image,
                  const std::vector<std::pair<std::string, int32_t>>& pairs) {
  uint64_t seed = 1469598103934665603ull;
  for (const char c : image) seed = (seed ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  IndexCheck before = check_after_flush(tree, path);
  for (int step = 0; step < CHANGES; ++step) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const uint32_t r = static_cast<uint32_t>(seed >> 33);
    std::string key;
    int32_t item = static_cast<int32_t>(r >> 20 & 3);
    const std::size_t choice = (r >> 4) % (pairs.size() + std::size(FIXED_KEYS));
    if (choice < pairs.size()) {
      key = pairs[choice].first;
      if ((r & 8) != 0) item = pairs[choice].second + ((r & 16) != 0 ? 1 : -1);
      else item = pairs[choice].second;
      if ((r & 32) != 0) key.push_back(static_cast<char>('0' + (r >> 12) % 10));
    } else {
      key = FIXED_KEYS[choice - pairs.size()];
    }
    const bool insert = (r & 1) != 0;
    const int16_t len = static_cast<int16_t>(key.size());
    const int16_t result = insert ? cbinsert(tree, key.data(), len, item, static_cast<int16_t>(r >> 1 & 1))
                                  : cbdelete(tree, key.data(), len, item);
    fuzz_require(result == 1 || result == -1, "cbinsert or cbdelete gave an undefined result");
    fuzz_require(pool_unlocked(cb_pool), "cbinsert or cbdelete left a buffer locked");
    IndexCheck after = check_after_flush(tree, path);
    if (before.ok) {
      fuzz_require(after.ok, "a call left a sound index unsound");
      const int64_t change = result != 1 ? 0 : insert ? 1 : -1;
      fuzz_require(after.pairs == before.pairs + change, "a call changed the wrong number of pairs");
    }
    before = std::move(after);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_require(cbinit(DEFAULT_BUFFERS, DEFAULT_BLOCK_SIZE) == 1, "cbinit failed");
  make_sound_images();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string image = image_of(data, size);
  const std::string path =
      fuzz_memory_file("FZ.IDX", reinterpret_cast<const uint8_t*>(image.data()), image.size());
  Tree* tree = cbopen(path.c_str(), nullptr);
  fuzz_require(pool_unlocked(cb_pool), "cbopen left a buffer locked");
  if (tree == nullptr) {
    fuzz_require(cb_error != CBE_NONE, "cbopen failed without an error number");
    fuzz_require(tree_list == nullptr, "failed cbopen left a handle open");
    fuzz_require(fuzz_memory_content(path) == image, "failed cbopen changed the file");
    fuzz_require_all_closed();
    return 0;
  }
  std::vector<std::pair<std::string, int32_t>> pairs;
  walk_leaves(tree, &pairs);
  for (const auto& p : pairs) find_key(tree, p.first);
  for (const char* k : FIXED_KEYS) find_key(tree, std::string(k, std::strlen(k) + 1));
  change_pairs(tree, path, image, pairs);
  cbclose(tree);
  fuzz_require(tree_list == nullptr, "cbclose left the handle open");
  fuzz_require(pool_unlocked(cb_pool), "cbclose left a buffer locked");
  fuzz_require_all_closed();
  return 0;
}
