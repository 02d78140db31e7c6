/*
 * Maps a file name to its extension and an extension to a MIME type. A caller takes the extension,
 * dot included, from FileExtension and passes it to TypeByExtension, which searches a constant
 * table compiled into the program. Both answer with an empty result when there is nothing to find.
 * The table must stay sorted, as the binary search depends on it.
 */
#include "base/mime_ext.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.h"

namespace voxharbor::base {
namespace {

// Sorted by extension (checked by the tests), looked up by binary search.
// Extensions are lower-case ASCII.
constexpr std::array<std::pair<std::string_view, std::string_view>, 67> kTable = {{
    {".7z", "application/x-7z-compressed"},
    {".aac", "audio/aac"},
    {".avi", "video/x-msvideo"},
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".bz2", "application/x-bzip2"},
    {".css", "text/css"},
    {".csv", "text/csv"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".eot", "application/vnd.ms-fontobject"},
    {".epub", "application/epub+zip"},
    {".flac", "audio/flac"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".heic", "image/heic"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript"},
    {".json", "application/json"},
    {".log", "text/plain"},
    {".m4a", "audio/mp4"},
    {".m4v", "video/mp4"},
    {".md", "text/markdown"},
    {".mid", "audio/midi"},
    {".midi", "audio/midi"},
    {".mjs", "text/javascript"},
    {".mkv", "video/x-matroska"},
    {".mov", "video/quicktime"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".mpeg", "video/mpeg"},
    {".mpg", "video/mpeg"},
    {".odp", "application/vnd.oasis.opendocument.presentation"},
    {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {".odt", "application/vnd.oasis.opendocument.text"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".ogv", "video/ogg"},
    {".opus", "audio/ogg"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".rar", "application/vnd.rar"},
    {".rtf", "application/rtf"},
    {".svg", "image/svg+xml"},
    {".tar", "application/x-tar"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".weba", "audio/webm"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".xml", "text/xml"},
    {".zip", "application/zip"},
}};

}  // namespace

// Scans back to the last dot of the last path element: "a.tar.gz" gives ".gz", while "dir.d/file"
// stops at the slash and gives nothing. The result points into name and is valid only as long as
// its characters are.
std::string_view FileExtension(std::string_view name) {
  // i is one above the index looked at, so the unsigned counter ends at 0 without wrapping and an
  // empty name skips the loop.
  for (std::size_t i = name.size(); i > 0; --i) {
    char c = name[i - 1];
    if (c == '/') break;
    if (c == '.') return name.substr(i - 1);
  }
  return {};
}

std::string TypeByExtension(std::string_view ext) {
  // A lone dot, which FileExtension returns for "name.", ends here.
  if (ext.size() < 2 || ext.front() != '.') return {};
  std::string key = ToLowerASCII(ext);
  // Rows are compared byte by byte, so ".mp4" sorts before ".mpeg" because '4' is less than 'e'. A
  // row added out of order could make itself or others unfindable.
  auto it = std::lower_bound(kTable.begin(), kTable.end(), std::string_view(key),
                             [](const auto& row, std::string_view k) { return row.first < k; });
  // lower_bound gives the first row not below the key, which need not be equal: ".mp5" lands on
  // ".mpeg" and is rejected here.
  if (it == kTable.end() || it->first != key) return {};
  return std::string(it->second);
}

namespace internal {
// For the tests: the table in order.
std::size_t ExtensionTableSize() { return kTable.size(); }
// The index is not checked; i must be below ExtensionTableSize().
std::pair<std::string_view, std::string_view> ExtensionTableRow(std::size_t i) { return kTable[i]; }
}  // namespace internal

}  // namespace voxharbor::base
