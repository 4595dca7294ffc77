// An index (.idx) from arbitrary bytes: cbopen, then a walk of the leaf
// chain through the engine's checked node access, then cbfind for keys
// taken from the walk and for a few fixed ones, then cbclose. Each call must
// give one of its defined results, and after each one no buffer of the pool
// may still be locked; cbclose must take the handle off the list whatever
// the file held.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/tree_internal.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

constexpr int MAX_WALK = 4096;  // leaves visited at most
constexpr std::size_t MAX_KEYS = 32;

const char* const FIXED_KEYS[] = {"", "00", "05FOO.ZIP", "07hexedit.zip", "99~~~~~~~~"};

void find_key(Tree* tree, const std::string& key) {
  int32_t item = 0;
  const int16_t r = cbfind(tree, key.data(), static_cast<int16_t>(key.size()), &item);
  fuzz_require(r == 2 || r == 3 || r == -3 || r == -1, "cbfind gave an undefined result");
  fuzz_require(pool_unlocked(cb_pool), "cbfind left a buffer locked");
}

// Follows right_sibling from first_leaf, as a reader of the whole catalogue
// would, collecting a few keys on the way.
void walk_leaves(Tree* tree, std::vector<std::string>* keys) {
  int32_t block = tree->control->first_leaf;
  for (int steps = 0; block > 0 && steps < MAX_WALK; ++steps) {
    unsigned char* node = get_node(tree, block, CBC_NEXT_KEY);
    if (node == nullptr) break;
    const int count = key_count(node);
    for (int i = 0; i < count && keys->size() < MAX_KEYS; ++i) {
      const SearchKey k = key_of_entry(node, i, 1);
      keys->emplace_back(reinterpret_cast<const char*>(k.key), static_cast<std::size_t>(k.key_length));
    }
    const int32_t next = right_sibling(node);
    fuzz_require(release_node(tree, node) == 1, "release of an unchanged node failed");
    block = next;
  }
  fuzz_require(pool_unlocked(cb_pool), "walk left a buffer locked");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_require(cbinit(DEFAULT_BUFFERS, DEFAULT_BLOCK_SIZE) == 1, "cbinit failed");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = fuzz_memory_file("FZ.IDX", data, size);
  Tree* tree = cbopen(path.c_str(), nullptr);
  fuzz_require(pool_unlocked(cb_pool), "cbopen left a buffer locked");
  if (tree == nullptr) {
    fuzz_require(cb_error != CBE_NONE, "cbopen failed without an error number");
    fuzz_require(tree_list == nullptr, "failed cbopen left a handle open");
    fuzz_require_all_closed();
    return 0;
  }
  std::vector<std::string> keys;
  walk_leaves(tree, &keys);
  for (const char* k : FIXED_KEYS) keys.emplace_back(k, std::strlen(k) + 1);
  for (const std::string& k : keys) find_key(tree, k);
  cbclose(tree);
  fuzz_require(tree_list == nullptr, "cbclose left the handle open");
  fuzz_require(pool_unlocked(cb_pool), "cbclose left a buffer locked");
  fuzz_require_all_closed();
  return 0;
}
