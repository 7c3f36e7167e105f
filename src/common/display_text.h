#pragma once
// A text from outside (a tag, a file name) made fit to show inside a line of the window: on
// one line, and with its writing direction kept to itself. UTF-8 in and out; bytes that are not
// UTF-8 pass through.

#include <string>
#include <string_view>

namespace vesnel {

// The text on one line: each control character (C0, DEL, C1) and each line or paragraph
// separator becomes a space, a CR LF pair one space.
std::string one_line(std::string_view text);

// The text as a part of a longer one: between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE,
// so that it is laid out in the direction of its own first strong character and no
// direction or override it starts reaches the text around it. Its own isolates are balanced
// first (an unmatched pop is dropped, an unclosed isolate is closed). Plain ASCII, which can
// change no direction, comes back as it was. Expects a text on one line.
std::string isolated(std::string_view text);

}  // namespace vesnel
