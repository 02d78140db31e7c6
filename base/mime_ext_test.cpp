/*
 * Checks the extension split and the type lookup against rows of literal inputs, then walks the
 * built-in table itself through two accessors declared in this file. Each check runs under a
 * SCOPED_TRACE holding its input, so a failed expectation names the row that caused it.
 */
#include "base/mime_ext.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace voxharbor::base {
namespace internal {
// Redeclared here because the header does not offer them; names and parameter types must match the
// definitions, or the test does not link.
std::size_t ExtensionTableSize();
std::pair<std::string_view, std::string_view> ExtensionTableRow(std::size_t i);
}  // namespace internal
namespace {

TEST(MimeExt, FileExtension) {
  struct {
    std::string_view name, want;
  } rows[] = {
      {"photo.png", ".png"},
      {"archive.tar.gz", ".gz"},
      {"Cat.JPG", ".JPG"},
      {"noext", ""},
      {"", ""},
      {".bashrc", ".bashrc"},
      {"trailing.", "."},
      {"dir.d/file", ""},
      {"dir.d/file.txt", ".txt"},
      {"a.b/", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(FileExtension(row.name), row.want);
  }
}

TEST(MimeExt, TypeByExtension) {
  struct {
    std::string_view ext, want;
  } rows[] = {
      // What the avatar, attachment and inline rules meet most.
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".bmp", "image/bmp"},
      {".svg", "image/svg+xml"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".ogv", "video/ogg"},
      {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},
      {".opus", "audio/ogg"},
      {".wav", "audio/wav"},
      {".weba", "audio/webm"},
      {".flac", "audio/flac"},
      {".m4a", "audio/mp4"},
      {".txt", "text/plain"},
      {".pdf", "application/pdf"},
      {".html", "text/html"},
      {".json", "application/json"},
      {".zip", "application/zip"},
      {".woff2", "font/woff2"},
      // Letter case does not matter.
      {".PNG", "image/png"},
      {".Mp4", "video/mp4"},
      // Unknown, or not an extension.
      {".exe", ""},
      {".", ""},
      {"", ""},
      {"png", ""},
      {".png ", ""},
      {".pn", ""},
      {".pngx", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.ext));
    EXPECT_EQ(TypeByExtension(row.ext), row.want);
  }
}

TEST(MimeExt, TableIsSortedLowerCaseAndUnique) {
  // With an empty table the loop below would check nothing and still pass.
  ASSERT_GT(internal::ExtensionTableSize(), 0u);
  for (std::size_t i = 0; i < internal::ExtensionTableSize(); ++i) {
    auto [ext, type] = internal::ExtensionTableRow(i);
    SCOPED_TRACE(std::string(ext));
    // A dot plus at least one character. It is an ASSERT so that front() never runs on an empty
    // view.
    ASSERT_GE(ext.size(), 2u);
    EXPECT_EQ(ext.front(), '.');
    for (char c : ext) EXPECT_FALSE(c >= 'A' && c <= 'Z');
    EXPECT_NE(type.find('/'), std::string_view::npos);
    EXPECT_EQ(TypeByExtension(ext), type);
    if (i > 0) {
      // Strictly less, byte by byte, so a repeated extension fails as well as one out of order.
      EXPECT_LT(internal::ExtensionTableRow(i - 1).first, ext);
    }
  }
}

}  // namespace
}  // namespace voxharbor::base
