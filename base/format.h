// Text forms of values for messages and log lines.
//
// `Quote` writes a text in double quotes with backslash escapes, the form
// our error texts use for names typed by users or sent by servers:
//
//   base::NewError("device: unknown audio backend " + base::Quote(name));
//   // device: unknown audio backend "jack\n"  ->  ... "jack\\n"
//
// `FormatDuration` writes a duration with unit letters: "1m0s", "1.5s",
// "250ms", "0s".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace voxharbor::base {

// Quote returns s in double quotes. Inside, `"` and `\` are escaped with a
// backslash; printable characters (letters, marks, numbers, punctuation,
// symbols and the ASCII blank) stay as they are; \a \b \f \n \r \t \v get
// their short escapes; other characters below U+0020 and U+007F become
// \xHH, other unprintable characters \uHHHH or \UHHHHHHHH; every byte that
// is not part of valid UTF-8 becomes \xHH. Hex digits are lower case.
// Thread-safe.
std::string Quote(std::string_view s);

// AppendQuoted appends Quote(s) to out.
void AppendQuoted(std::string& out, std::string_view s);

// IsPrint reports whether r is printable in the sense of Quote: a letter,
// mark, number, punctuation or symbol character, or the ASCII blank.
bool IsPrint(char32_t r);

// FormatDuration returns d as hours, minutes and seconds with unit letters:
// "1h2m3.5s", "1m0s", "1.5s"; durations under a second use the smallest
// fitting unit: "250ms", "1.5µs", "1ns"; zero is "0s"; negative durations
// start with "-". Fractions carry no trailing zeros.
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace voxharbor::base
