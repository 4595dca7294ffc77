// The checks of a writer's descent (path_check.h).
#include "btree/path_check.h"

#include "btree/control.h"
#include "btree/library.h"

int16_t check_on_path(const Tree* tree, const unsigned char* node, int level,
                      const PathBound& bound, int16_t context) {
  const bool misplaced_leaf = is_leaf(node) && level != tree->control->depth;
  const bool below_bound =
      bound.set && key_count(node) > 0 &&
      compare_pair(tree, entry_key(node, 0), key_length(node, 0), entry_item(node, 0),
                   reinterpret_cast<const unsigned char*>(bound.key.data()),
                   static_cast<int16_t>(bound.key.size()), bound.item) < 0;
  if (misplaced_leaf || below_bound) {
    cb_fail(CBE_CORRUPT, context);
    return -1;
  }
  return 1;
}

void follow_child(const unsigned char* node, int index, PathBound* bound) {
  if (index < 0) return;
  bound->set = true;
  bound->key.assign(reinterpret_cast<const char*>(entry_key(node, index)),
                    static_cast<std::size_t>(key_length(node, index)));
  bound->item = entry_item(node, index);
}
