// SanitizeFilename: makes a file name from a server or a user safe to show
// and to offer for saving.
//
//   core::SanitizeFilename("C:\\Users\\ann\\report.pdf");  // "report.pdf"
//   core::SanitizeFilename("../..");                       // "file"
//
// Pure function, any thread.
#pragma once

#include <string>
#include <string_view>

namespace voxharbor::core {

// kMaxFilenameBytes: a cleaned name stays below 256 bytes (the common file
// system limit for one name is 255).
inline constexpr std::size_t kMaxFilenameBytes = 255;

// SanitizeFilename: backslashes become "/", only the last path element is
// kept, control and invisible format characters, "/", "\" and '"' are
// removed (invalid UTF-8 bytes become U+FFFD), white space is trimmed, the
// name is cut to at most 255 bytes at a character boundary; an empty
// result, "." or ".." becomes "file".
std::string SanitizeFilename(std::string_view name);

}  // namespace voxharbor::core
