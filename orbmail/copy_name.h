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
#include <string>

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

// Chooses the first free copy name: goes on from the number after the one in
// cd.num until the temporary directory (which ends in a separator) holds no
// file or directory of that name, printing "." for every name that is taken,
// and stores the chosen number in cd.num. Gives up after COPY_NAME_CANDIDATES
// names (cd.num then stays as it was), or when cd.num cannot be read or
// written; errno then holds the reason of the failed call.
CopyName choose_copy_name(const std::string& temp_dir, std::string* name,
                          std::string* destination);
