// The extension-to-media-type table.
//
// A built-in table of common file extensions (images, audio, video, text,
// documents, archives, fonts); it never reads the system's MIME files, so
// the answer is the same on every machine:
//
//   std::string ext = base::FileExtension("photos/Cat.JPG");   // ".JPG"
//   std::string type = base::TypeByExtension(ext);             // "image/jpeg"
//
// Types are MIME type essences without parameters. Pure functions, any
// thread.
#pragma once

#include <string>
#include <string_view>

namespace voxharbor::base {

// FileExtension returns the extension of name: from its last "." (the dot
// included) to the end, provided no "/" follows that dot; "" when there is
// none. ".bashrc" gives ".bashrc", "a." gives ".".
std::string_view FileExtension(std::string_view name);

// TypeByExtension returns the media type for an extension such as ".png"
// (the dot required), matched without regard to ASCII letter case; "" when
// the table does not know it.
std::string TypeByExtension(std::string_view ext);

}  // namespace voxharbor::base
