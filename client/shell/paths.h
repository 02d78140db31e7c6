// Path helpers of the shell: lexical cleaning and folder checks.
#pragma once

#include <string>
#include <string_view>

namespace voxharbor::shell {

// CleanPath removes "." elements, repeated and trailing slashes and
// resolves ".." lexically ("/a/./b/../c/" gives "/a/c"); "" gives ".".
std::string CleanPath(std::string_view path);

// DirName is the folder part of a path, cleaned ("/a/b.txt" gives "/a").
std::string DirName(std::string_view path);

// BaseName is the last element ("/a/b.txt" gives "b.txt").
std::string BaseName(std::string_view path);

// IsDir: the path exists (following links) and is a folder.
bool IsDir(const std::string& path);

// AbsPath makes a path absolute against the working folder and cleans it;
// the value unchanged when the working folder cannot be read.
std::string AbsPath(std::string_view path);

}  // namespace voxharbor::shell
