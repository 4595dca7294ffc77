// The files.bbs parser: how one listing line becomes a file name and lines
// of its description.
//
// A line whose first character starts a name (ASCII letter, digit or
// underscore) is a file line: its first token is the file name, and the text
// after it, past an optional [counter], or a size and an optional date,
// gives the first description line. Every other line is a continuation
// line: from its first name-start character on, it adds a description line
// to the file above it. Character classes are ASCII only; a tab is not a
// blank for the matching below.
//
// Texts are NUL-terminated and may end with the newline of the line read.
#pragma once

#include <cstddef>
#include <string>

#include "catalog/file_record.h"

// Read size of one listing line: at most 1048 characters per read.
constexpr int BBS_LINE_SIZE = 1049;

bool is_name_start(char c);

// First non-blank character of text; text itself when it holds only blanks
// or is empty.
const char* skip_blanks(const char* text);

// After blanks, "[" digits "]" (no digits allowed): the position after the
// "]", else null.
const char* match_counter(const char* text);

// After blanks, a run of digits: the position after it, else null.
const char* match_number(const char* text);

// After blanks, eight characters with digits at offsets 0, 1, 3, 4, 6, 7:
// the position after them, else null.
const char* match_date(const char* text);

// A file line split at its name. The name ends at a space, a tab, a newline
// or the end of the line; rest is the text after the name and its one ending
// character (empty when the name ends the line).
struct FileLine {
  std::string name;
  const char* rest;
};
FileLine split_file_line(const char* line);

// The description being gathered for one file: CR LF ended lines, at most
// DESC_SIZE - 1 characters, always NUL-terminated.
struct Description {
  char text[DESC_SIZE];
  std::size_t length;
};

void clear_description(Description* desc);

// Adds the first len characters of text and CR LF when the result stays
// within DESC_SIZE - 1 characters; otherwise drops the line. Returns whether
// the line was added.
bool append_description_line(Description* desc, const char* text, std::size_t len);

// Adds the first description line that a file line's rest gives, if any.
void add_first_line(Description* desc, const char* rest);

// Adds the text of a continuation line, if it has any.
void add_continuation_line(Description* desc, const char* line);
