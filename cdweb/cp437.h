// The PC's character set (code page 437) and UTF-8.
//
// Catalogue text (file names, descriptions, area names) and request.dat are
// in CP437; web pages are UTF-8. Control bytes are shown as the glyphs the PC
// showed for them, so no catalogue byte reaches a page as a control
// character; the bytes 01h and 02h therefore never appear in converted text
// and serve as the search's match markers.
#pragma once

#include <cstddef>
#include <string>

// Converts n bytes. A NUL ends the text; CR LF and LF become '\n' (a lone CR
// is dropped), TAB a blank, other control bytes their glyphs.
std::string cp437_to_utf8(const char* bytes, std::size_t n);
inline std::string cp437_to_utf8(const std::string& s) { return cp437_to_utf8(s.data(), s.size()); }

// Converts UTF-8 text typed into a form to CP437. False when the text is not
// valid UTF-8, holds a control character, or a character CP437 cannot show.
bool utf8_to_cp437(const std::string& text, std::string* out);

// Text from a request made fit to show: each malformed UTF-8 sequence
// replaced by U+FFFD, cut to at most max_bytes at the start of a character.
std::string utf8_clean(const std::string& text, std::size_t max_bytes);
