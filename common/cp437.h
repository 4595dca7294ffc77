// The PC's character set, code page 437, and the UTF-8 that Linux terminals
// and web pages use.
//
// Every byte has a glyph: the control bytes 01h-1Fh and 7Fh were shown by
// the PC as symbols, so text converted through this table cannot steer a
// terminal or a page. What a user of the table does with NUL, CR, LF and TAB
// is its own rule (a console keeps line ends, a web page folds them), so
// those bytes are left to the caller.
#pragma once

#include <cstdint>
#include <string>

// The Unicode character the PC showed for byte b. 00h gives 0 (no glyph):
// callers decide what a NUL means before asking.
char32_t cp437_glyph(uint8_t b);

// The byte whose glyph is c among 80h-FFh, or -1 when c is none of them.
// Bytes below 80h are ASCII and not searched here.
int cp437_high_byte(char32_t c);

// Appends c as UTF-8. c must be a Unicode scalar value (not a surrogate,
// at most 10FFFFh).
void append_utf8(char32_t c, std::string* out);

// Decodes the UTF-8 character at s[*i] into *c and moves *i past it. False,
// with *i unchanged, on a malformed, overlong or surrogate sequence, or one
// cut off by the end of s.
bool next_utf8(const std::string& s, std::size_t* i, char32_t* c);
