// The checks a writer's descent makes of each node on its way down, so that
// damage the node checks cannot see (each node sound on its own, but in the
// wrong place of the tree) is refused before the insertion or deletion
// changes anything.
//
// In a sound tree every leaf lies at level `depth` (the root is level 1),
// and no node holds a pair below the pair of the entry its path last
// followed: that entry is a copy of the smallest pair under its child, and a
// low path leads only to pairs above the bound of the node it leaves. A
// child number that leads elsewhere (a low path set to a leaf of another
// part of the tree, a leaf met above the leaf level) breaks one of the two.
// Followed on, it would hand the node's re-synchronisation a sibling chain
// that does not belong to it.
//
// A lookup only reads, and makes none of these checks.
#pragma once

#include <cstdint>
#include <string>

#include "btree/node.h"

// The pair of the entry the descent last followed; none along the low paths
// from the root. It is copied out of the node, whose block is unlocked
// before its child is got.
struct PathBound {
  bool set = false;
  std::string key;
  int32_t item = 0;
};

// Checks the node reached at level, locked and checked by get_node or
// check_node: 1, or CBE_CORRUPT in the given context and -1 (the caller
// unlocks the node).
int16_t check_on_path(const Tree* tree, const unsigned char* node, int level,
                      const PathBound& bound, int16_t context);

// The bound below the inner node's child at index (-1: its low path, which
// keeps the node's own bound).
void follow_child(const unsigned char* node, int index, PathBound* bound);
