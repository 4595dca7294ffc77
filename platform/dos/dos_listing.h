// The names of one host directory, read once, for looking names up without
// regard to the case of ASCII letters.
//
// DOS names are case-insensitive and Linux names are not, so a DOS name is
// looked up in its directory's listing: the entry spelt exactly as asked
// wins; otherwise, of the entries that equal it without regard to ASCII case,
// the one that sorts first byte by byte is taken. Every case-insensitive
// lookup of the DOS layer goes through dos_listing_pick, so that they all
// choose alike.
//
// A listing holds every name once, in one block of text, with an index in
// the order of the names' upper-case forms (then byte order): a directory of
// thousands of files costs a few bytes beyond its names, and a lookup is a
// binary search without a host call. A listing says what the directory held
// when it was read; whoever keeps one decides when it is out of date.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct DosListing {
  std::string names;             // every name of the directory, each ended by a NUL
  std::vector<uint32_t> sorted;  // offsets of the names in `names`, by upper-case form, then bytes
};

// Reads the names of the directory open on dir_fd ("." and ".." left out),
// replacing what *listing held; the descriptor stays open and its position
// is not used afterwards. Returns false, with *listing empty, when the
// directory cannot be read.
bool dos_read_listing(int dir_fd, DosListing* listing);

// The entry a DOS lookup of name takes: name itself when the listing holds
// it, otherwise the first in byte order of the names equal to it without
// regard to ASCII case; null when there is none. *exact (when not null) says
// which of the two it is. The text lives as long as the listing is unchanged.
const char* dos_listing_pick(const DosListing& listing, std::string_view name, bool* exact);

// The first in byte order of the listed names equal to name without regard
// to ASCII case (name itself included); null when there is none.
const char* dos_listing_first(const DosListing& listing, std::string_view name);
