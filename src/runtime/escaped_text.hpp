#pragma once
// Texts from outside (the game, Bluetooth advertisements, D-Bus, world files)
// shown in a log line: escaped so that one event always stays one line and
// nothing reaches the rider's terminal as a control sequence.

#include <string>
#include <string_view>

namespace rt {

// Writes \n, \r, \t, \" and \\ as such, every other control character (C0,
// DEL, C1) as \u{1b}-style hex, and each invalid UTF-8 sequence as U+FFFD.
// Everything else, non-ASCII included, is kept as it is.
std::string escaped(std::string_view text);

// The same without touching quotation marks and backslashes: for texts that
// their own formatter already escaped, which still must never break a line.
std::string escaped_controls(std::string_view text);

// The text in double quotes, escaped as above: the debug form of a string.
// A long text is cut after its first characters and "… (N bytes)" follows.
std::string quoted(std::string_view text);

}  // namespace rt
