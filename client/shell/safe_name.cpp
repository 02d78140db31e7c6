#include "client/shell/safe_name.h"

#include <array>
#include <vector>

#include "base/text.h"

namespace voxharbor::shell {

namespace {

bool isReservedStem(std::string_view stem) {
  std::string up = base::ToUpper(stem);
  for (std::string_view r : {"CON", "PRN", "AUX", "NUL"}) {
    if (up == r) return true;
  }
  if (up.size() == 4 && (up.rfind("COM", 0) == 0 || up.rfind("LPT", 0) == 0) && up[3] >= '1' &&
      up[3] <= '9') {
    return true;
  }
  return false;
}

std::u32string toRunes(std::string_view s) {
  std::u32string out;
  for (const base::RuneAt& r : base::Runes(s)) out.push_back(r.rune);
  return out;
}

std::string toUTF8(std::u32string_view runes) {
  std::string out;
  for (char32_t r : runes) base::AppendRune(out, r);
  return out;
}

}  // namespace

std::string SafeSaveNameFallback(std::string_view fileID) {
  std::string out;
  for (char c : fileID) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_') {
      out += c;
    }
  }
  // The id comes from the server: the name made from it keeps the limit
  // of every offered name (it is ASCII, so bytes are characters).
  if (out.size() > kMaxSaveNameRunes) out.resize(kMaxSaveNameRunes);
  // An id such as "AUX" is a device name as a file name: marked as any
  // offered name is, so the name stays the same when offered again.
  if (isReservedStem(out)) out.insert(out.begin(), '_');
  return out.empty() ? "download" : out;
}

std::string SafeSaveName(std::string_view name, std::string_view fileID) {
  std::string s(name);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  // The last path element; "" stays "." and slashes only stay "/", which
  // the mapping and trimming below turn into nothing and "_".
  std::string_view path = s;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::string_view last = path.empty() ? std::string_view(".") : path;
  if (last != "/") {
    if (size_t slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
  }

  static constexpr std::string_view kReplaced = "<>:\"/\\|?*";
  std::u32string mapped;
  for (char32_t r : toRunes(last)) {
    if (base::IsInvisibleFormat(r)) continue;
    if (base::IsControl(r) || (r < 0x80 && kReplaced.find(static_cast<char>(r)) != kReplaced.npos)) {
      mapped.push_back(U'_');
      continue;
    }
    mapped.push_back(r);
  }
  size_t b = 0, e = mapped.size();
  // White space and dots are trimmed together: one pass of each would leave
  // ". 9" starting with a space.
  auto trimmed = [](char32_t r) { return r == U'.' || base::IsSpace(r); };
  while (b < e && trimmed(mapped[b])) ++b;
  while (e > b && trimmed(mapped[e - 1])) --e;
  std::u32string out = mapped.substr(b, e - b);

  size_t dot = out.rfind(U'.');
  std::u32string ext = dot == std::u32string::npos ? std::u32string() : out.substr(dot);
  std::u32string stem = dot == std::u32string::npos ? out : out.substr(0, dot);
  if (isReservedStem(toUTF8(stem))) out.insert(out.begin(), U'_');

  if (out.size() > kMaxSaveNameRunes) {
    if (ext.size() > kMaxKeptExtensionRunes) ext.clear();
    out.resize(kMaxSaveNameRunes - ext.size());
    // The cut may end on white space or a dot, which the trimming above
    // keeps off the end of a name.
    while (!out.empty() && (base::IsSpace(out.back()) || out.back() == U'.')) out.pop_back();
    out += ext;
    // The cut can leave a device stem before a new last dot ("con.<a long
    // extension>" becomes "con.<its start>"): marked too, so the name stays
    // the same when offered again, and kept within the limit.
    if (size_t cutDot = out.rfind(U'.');
        cutDot != std::u32string::npos && isReservedStem(toUTF8(out.substr(0, cutDot)))) {
      out.insert(out.begin(), U'_');
      if (out.size() > kMaxSaveNameRunes) out.resize(kMaxSaveNameRunes);
      while (!out.empty() && (base::IsSpace(out.back()) || out.back() == U'.')) out.pop_back();
    }
  }
  if (out.empty()) return SafeSaveNameFallback(fileID);
  return toUTF8(out);
}

}  // namespace voxharbor::shell
