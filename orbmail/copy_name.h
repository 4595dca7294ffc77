// The copy names CD00000 ... CD99999 in the BBS's temporary directory and
// the counter file cd.num that hands them out.
//
// cd.num (current directory) holds exactly 4 bytes, a 32-bit signed
// little-endian number: the copy number handed out last. It is held only for
// one read (writers denied) at a time; a new number is written to cd.new
// (held exclusively), committed and renamed over cd.num, so cd.num is always
// whole. Only the one mailer that holds request.new ever touches either.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "platform/dos/dos_folder.h"

constexpr int32_t COPY_NUMBER_MAX = 99999;
constexpr int32_t COPY_NAME_CANDIDATES = COPY_NUMBER_MAX + 1;
constexpr std::size_t DESTINATION_MAX = 49;  // temporary directory + copy name
constexpr const char CD_NUM_PATH[] = "cd.num";
constexpr const char CD_NUM_NEW_PATH[] = "cd.new";

enum class CopyName {
  Chosen,
  CounterUnreadable,  // cd.num exists but cannot be opened or read
  CounterUnwritable,  // cd.num cannot be created or written
  NoFreeName,         // every one of the 100,000 names is taken
};

// "CD%05d".
std::string copy_name_for(int32_t number);

// Takes the next number from cd.num and stores it back: the stored number
// plus one, wrapping to 0 past COPY_NUMBER_MAX (a stored number below 0 also
// starts again at 0). A missing cd.num gives 0 and is created.
CopyName next_copy_number(int32_t* number);

// The temporary directory as one pass sees it: its listing, read at the
// pass's first copy name that is not there as written (dos_folder.h), and
// the names the pass has chosen since. Only the mailer that holds
// request.new makes copy names there, so a name free in the listing and not
// chosen by the pass is free: a copy name costs no listing of a directory
// that holds thousands of copies. (A name made there by another program
// while the pass runs is found when the copy is made under the very name,
// and the order stays queued; one made in another letter case is not.)
struct TempNames {
  bool opened = false;
  DosFolder folder;
  std::set<int32_t> chosen;
  bool counter_uncommitted = false;  // cd.num renamed, its folder not yet committed
};

// Chooses the first free copy name: goes on from the number after the one in
// cd.num until the temporary directory (which ends in a separator) holds no
// file or directory of that name in any letter case, printing "." for every
// name that is taken, and stores the chosen number in cd.num. Gives up after
// COPY_NAME_CANDIDATES names (cd.num then stays as it was), or when cd.num
// cannot be read or written; errno then holds the reason of the failed call.
// With names, the directory is seen through the pass's view of it (above),
// and the commit of cd.num's folder after its rename is left to
// commit_copy_counter; without, each name is looked up afresh and cd.num is
// committed before the call returns.
CopyName choose_copy_name(const std::string& temp_dir, std::string* name,
                          std::string* destination, TempNames* names = nullptr);

// Commits the folder of cd.num after the rename of a number chosen with
// names: a pass makes the copy first, whose own commit then carries the
// rename to the disk on file systems that journal names together, so that
// this commit finds little left to do. False (errno set) when it fails.
bool commit_copy_counter(TempNames* names);

// Releases what the pass's view of the temporary directory holds.
void release_temp_names(TempNames* names);
