// Showing the node's console text on a Linux terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Renders CP437 text as UTF-8: CR, LF and CR LF each become one line end,
// tab stays, bytes above 127 and the other control bytes become the
// characters the PC showed for them, so nothing the task prints can steer
// the terminal. Stops at the first NUL.
std::string console_render(const uint8_t* text, std::size_t length);
