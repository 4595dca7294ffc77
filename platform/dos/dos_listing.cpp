/*
 * Reads a directory's names into one text block and answers case-insensitive lookups from an index
 * of offsets into it. Reading appends each name, then sorts the offsets; a lookup is a binary
 * search over them. Both use the same folded comparison, and the search is right only while they
 * agree on that order.
 */
#include "platform/dos/dos_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "common/ascii_case.h"

namespace {

// Orders a and b by their upper-case forms: negative, zero or positive.
int compare_folded(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Bytes compare unsigned, so those from 0x80 up sort after the ASCII ones.
    const auto x = static_cast<unsigned char>(ascii_upper(a[i]));
    const auto y = static_cast<unsigned char>(ascii_upper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string_view name_at(const DosListing& l, uint32_t offset) { return std::string_view(l.names.data() + offset); }

// The names equal to name without regard to case: [first, last) of sorted,
// in byte order.
std::pair<std::vector<uint32_t>::const_iterator, std::vector<uint32_t>::const_iterator> folded_range(
    const DosListing& l, std::string_view name) {
  const auto first = std::lower_bound(l.sorted.begin(), l.sorted.end(), name, [&](uint32_t at, std::string_view key) {
    return compare_folded(name_at(l, at), key) < 0;
  });
  // Names that differ only in case stand side by side in the index, so the walk stops at the first
  // other name.
  auto last = first;
  while (last != l.sorted.end() && compare_folded(name_at(l, *last), name) == 0) ++last;
  return {first, last};
}

}  // namespace

bool dos_read_listing(int dir_fd, DosListing* listing) {
  listing->names.clear();
  listing->sorted.clear();
  // fdopendir takes over the descriptor it is given: it gets a copy, which
  // starts reading from the top whatever was read through dir_fd before.
  const int copy = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return false;
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    ::close(copy);
    return false;
  }
  while (const struct dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    // The offset is taken before the name is added: "AB" then "C" gives 0 and 3. Offsets stay
    // valid when the block reallocates, where pointers would not.
    listing->sorted.push_back(static_cast<uint32_t>(listing->names.size()));
    listing->names.append(name);
    listing->names.push_back('\0');
  }
  ::closedir(d);
  std::sort(listing->sorted.begin(), listing->sorted.end(), [&](uint32_t a, uint32_t b) {
    const std::string_view x = name_at(*listing, a), y = name_at(*listing, b);
    const int by_fold = compare_folded(x, y);
    // The byte-order tie-break puts "README" before "readme", which makes the front of a folded
    // range the fallback choice.
    return by_fold != 0 ? by_fold < 0 : x < y;
  });
  listing->sorted.shrink_to_fit();
  listing->names.shrink_to_fit();
  return true;
}

const char* dos_listing_pick(const DosListing& listing, std::string_view name, bool* exact) {
  const auto [first, last] = folded_range(listing, name);
  // *exact is left untouched when nothing matches.
  if (first == last) return nullptr;
  for (auto it = first; it != last; ++it) {
    if (name_at(listing, *it) == name) {
      if (exact != nullptr) *exact = true;
      return listing.names.data() + *it;
    }
  }
  if (exact != nullptr) *exact = false;
  return listing.names.data() + *first;
}

const char* dos_listing_first(const DosListing& listing, std::string_view name) {
  const auto [first, last] = folded_range(listing, name);
  return first == last ? nullptr : listing.names.data() + *first;
}
