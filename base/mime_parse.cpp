/*
 * Reads and writes header values made of a type and "; name=value" parameters. Both public parsers
 * cut the value at its first ";", read the part before it token by token, and hand the rest to
 * ParseParams. That function collects plain parameters directly and sets names with a "*" aside
 * until every item is read; only then does Stitch decode them, so a decoded value replaces a plain
 * one whatever their order. The helpers pass views into the caller's input and copy only names and
 * values that are kept. FormatMediaType goes the other way and picks a form that the parsers read
 * back.
 */
#include "base/mime_parse.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "base/text.h"

namespace voxharbor::base {

const Error kErrNoMediaType = NewError("mime: no media type");
const Error kErrExpectedSlash = NewError("mime: expected slash after first token");
const Error kErrExpectedSubtype = NewError("mime: expected token after slash");
const Error kErrContentAfterType = NewError("mime: unexpected content after media subtype");
const Error kErrInvalidMediaParameter = NewError("mime: invalid media parameter");
const Error kErrDuplicateParameter = NewError("mime: duplicate parameter name");
const Error kErrNoDisposition = NewError("mime: no disposition type");
const Error kErrContentAfterDisposition =
    NewError("mime: unexpected content after disposition type");

namespace {

// These characters end a token, and they are also the ones a backslash escapes inside a quoted
// value.
bool IsTSpecial(char c) {
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':':
    case '\\': case '"': case '/': case '[': case ']': case '?': case '=':
      return true;
    default:
      return false;
  }
}

// Compares as unsigned, so bytes from 0x80 up fail whether or not char is signed. "*", "'" and "%"
// do count as token characters, which lets "filename*0*" and UTF-8''%C3%A4.txt each be read as one
// token.
bool IsTokenChar(char c) {
  auto b = static_cast<unsigned char>(c);
  return b > 0x20 && b < 0x7F && !IsTSpecial(c);
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimBoth(std::string_view s) {
  s = TrimLeft(s);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

// ConsumeToken splits the leading token off s.
std::pair<std::string_view, std::string_view> ConsumeToken(std::string_view s) {
  // If the first character is no token character, the token is empty and the rest is all of s;
  // callers test for that.
  std::size_t i = 0;
  while (i < s.size() && IsTokenChar(s[i])) ++i;
  return {s.substr(0, i), s.substr(i)};
}

// ConsumeValue reads a token or a quoted string. A backslash escapes a
// following special character; before anything else it stays literal, as
// some senders put unescaped Windows paths ("C:\dir\a.txt") in quotes.
// nullopt: no value (an unterminated quote, or a line break in one).
std::optional<std::pair<std::string, std::string_view>> ConsumeValue(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s.front() != '"') {
    auto [tok, rest] = ConsumeToken(s);
    if (tok.empty()) return std::nullopt;
    return std::make_pair(std::string(tok), rest);
  }
  std::string out;
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') return std::make_pair(std::move(out), s.substr(i + 1));
    // In "a\"b" the pair \" gives a quote and does not end the value; in "C:\dir" the d is not
    // special, so the backslash is kept by the push below.
    if (c == '\\' && i + 1 < s.size() && IsTSpecial(s[i + 1])) {
      out.push_back(s[i + 1]);
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n') return std::nullopt;
    out.push_back(c);
  }
  return std::nullopt;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // For "bad%2" i is 3 and the size 5, so 5 >= 5 refuses the cut-off escape; "%41" passes with 2
    // < 3.
    if (i + 2 >= s.size()) return std::nullopt;  // needs two hex digits
    int hi = HexValue(s[i + 1]);
    int lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // %E4 gives 14 * 16 + 4 = 228, the byte E4. Two digits reach 255 at most.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// ToUTF8 converts the decoded bytes of an extended value from charset.
std::optional<std::string> ToUTF8(std::string_view charset, std::string bytes) {
  std::string cs = ToLowerASCII(charset);
  if (cs == "utf-8") {
    // Checked after percent decoding, since escapes can spell any byte sequence, for example a
    // lone %E2%82.
    if (!ValidUTF8(bytes)) return std::nullopt;
    return bytes;
  }
  if (cs == "us-ascii") {
    for (char c : bytes) {
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    }
    return bytes;
  }
  if (cs == "iso-8859-1") {
    std::string out;
    // An ISO-8859-1 byte equals its code point, so E4 becomes U+00E4, written as C3 A4. The cast
    // keeps high bytes from turning negative.
    for (char c : bytes) AppendRune(out, static_cast<unsigned char>(c));
    return out;
  }
  return std::nullopt;
}

// SplitExtended splits charset'language'value; nullopt without two quotes
// or without a charset.
std::optional<std::pair<std::string_view, std::string_view>> SplitExtended(std::string_view v) {
  auto q1 = v.find('\'');
  if (q1 == std::string_view::npos || q1 == 0) return std::nullopt;
  auto q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  // The language between the quotes is dropped: utf-8'en'%C3%A4.txt gives "utf-8" and
  // "%C3%A4.txt". Later quotes stay in the value.
  return std::make_pair(v.substr(0, q1), v.substr(q2 + 1));
}

std::optional<std::string> DecodeExtended(std::string_view v) {
  auto parts = SplitExtended(v);
  if (!parts) return std::nullopt;
  auto bytes = PercentDecode(parts->second);
  if (!bytes) return std::nullopt;
  return ToUTF8(parts->first, std::move(*bytes));
}

// Pieces of the parameters whose name holds a "*", by base name.
using StarParams = std::map<std::string, std::map<std::string, std::string>>;

// Stitch resolves one base name's starred pieces: "name*" alone, or the
// continuation "name*0", "name*1"... (each possibly "*N*", percent
// encoded in the charset named by the first piece). nullopt when the
// pieces do not give a valid value.
std::optional<std::string> Stitch(const std::string& base,
                                  const std::map<std::string, std::string>& pieces) {
  // A "name*" piece decides alone: if it cannot be decoded, numbered pieces are not tried.
  if (auto it = pieces.find(base + "*"); it != pieces.end()) return DecodeExtended(it->second);
  std::string raw;
  // Points into a string held by pieces, which outlives the loop.
  std::string_view charset;
  bool encoded = false;
  bool any = false;
  // Stops at the first missing index, so pieces 0 and 2 give piece 0 only. to_string writes no
  // leading zeros, so "name*00" is never looked up.
  for (std::size_t n = 0;; ++n) {
    std::string key = base + "*" + std::to_string(n);
    if (auto it = pieces.find(key); it != pieces.end()) {
      raw += it->second;
      any = true;
      continue;
    }
    auto it = pieces.find(key + "*");
    if (it == pieces.end()) break;
    any = true;
    std::string_view v = it->second;
    if (n == 0) {
      auto parts = SplitExtended(v);
      if (!parts) return std::nullopt;
      charset = parts->first;
      encoded = true;
      v = parts->second;
    } else if (!encoded) {
      return std::nullopt;  // an encoded piece after a plain first piece
    }
    auto bytes = PercentDecode(v);
    if (!bytes) return std::nullopt;
    raw += *bytes;
  }
  // Tells a missing piece 0 from pieces that are present but empty.
  if (!any) return std::nullopt;
  // Converted only after joining, because a character may be split between pieces, as in %E2%82
  // followed by %AC.
  if (encoded) return ToUTF8(charset, std::move(raw));
  return raw;
}

// ParseParams reads "; name=value" items up to the end of s.
Result<MediaParams> ParseParams(std::string_view s) {
  MediaParams params;
  StarParams starred;
  for (;;) {
    s = TrimLeft(s);
    if (s.empty()) break;
    // Catches leftovers behind a value: "charset=utf 8" reads "utf" and then meets the 8.
    if (s.front() != ';') return kErrInvalidMediaParameter;
    s = TrimLeft(s.substr(1));
    if (s.empty()) break;  // a trailing ";"
    auto [name, rest] = ConsumeToken(s);
    if (name.empty()) return kErrInvalidMediaParameter;
    rest = TrimLeft(rest);
    if (rest.empty() || rest.front() != '=') return kErrInvalidMediaParameter;
    rest = TrimLeft(rest.substr(1));
    auto value = ConsumeValue(rest);
    if (!value) return kErrInvalidMediaParameter;
    std::string key = ToLowerASCII(name);
    MediaParams* into = &params;
    if (auto star = key.find('*'); star != std::string::npos) {
      // "filename*0*" is filed under "filename" with its full name as the inner key, which is what
      // Stitch looks up.
      into = &starred[key.substr(0, star)];
    }
    // emplace leaves an existing entry alone, so a repeat with the same value passes and a
    // differing one is an error.
    auto [it, inserted] = into->emplace(key, value->first);
    if (!inserted && it->second != value->first) return kErrDuplicateParameter;
    s = value->second;
  }
  for (const auto& [base, pieces] : starred) {
    if (base.empty()) continue;
    // Without a result, a plain parameter of this name keeps its value.
    if (auto v = Stitch(base, pieces)) params[base] = std::move(*v);
  }
  return params;
}

// Without a ";" find gives npos and the whole value is returned, which leaves an empty parameter
// part for the callers.
std::string_view BeforeParams(std::string_view value) {
  return value.substr(0, value.find(';'));
}

void AppendPercentEncoded(std::string& out, std::string_view v) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : v) {
    auto b = static_cast<unsigned char>(c);
    // These three are token characters but carry meaning in extended values, so they are encoded
    // too.
    bool attrChar = IsTokenChar(c) && c != '*' && c != '\'' && c != '%';
    if (attrChar) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
}

}  // namespace

std::string ContentDisposition::Filename() const {
  auto it = params.find("filename");
  return it == params.end() ? std::string() : it->second;
}

Result<MediaType> ParseMediaType(std::string_view value) {
  std::string_view head = TrimBoth(BeforeParams(value));
  auto [type, rest] = ConsumeToken(head);
  if (type.empty()) return kErrNoMediaType;
  if (rest.empty() || rest.front() != '/') return kErrExpectedSlash;
  auto [subtype, after] = ConsumeToken(rest.substr(1));
  if (subtype.empty()) return kErrExpectedSubtype;
  if (!after.empty()) return kErrContentAfterType;
  // Measured on the untrimmed head, so the remainder starts exactly at the ";" or is empty.
  auto params = ParseParams(value.substr(BeforeParams(value).size()));
  if (!params.ok()) return params.error();
  return MediaType{ToLowerASCII(type), ToLowerASCII(subtype), std::move(*params)};
}

Result<ContentDisposition> ParseContentDisposition(std::string_view value) {
  std::string_view head = TrimBoth(BeforeParams(value));
  auto [type, rest] = ConsumeToken(head);
  if (type.empty()) return kErrNoDisposition;
  if (!rest.empty()) return kErrContentAfterDisposition;
  auto params = ParseParams(value.substr(BeforeParams(value).size()));
  if (!params.ok()) return params.error();
  return ContentDisposition{ToLowerASCII(type), std::move(*params)};
}

std::string FormatMediaType(std::string_view type, std::string_view subtype,
                            const MediaParams& params) {
  if (!IsToken(type)) return {};
  std::string out = ToLowerASCII(type);
  if (!subtype.empty()) {
    if (!IsToken(subtype)) return {};
    out += '/';
    out += ToLowerASCII(subtype);
  }
  for (const auto& [name, v] : params) {
    // A name with "*" would be read back as an extended value or a continuation.
    if (!IsToken(name) || name.find('*') != std::string::npos) return {};
    out += "; ";
    bool ascii = true;
    for (char c : v) {
      auto b = static_cast<unsigned char>(c);
      // Control bytes other than tab also need the encoded form: ConsumeValue refuses a line break
      // inside quotes.
      if (b >= 0x80 || (b < 0x20 && c != '\t') || b == 0x7F) ascii = false;
    }
    if (!ascii) {
      out += ToLowerASCII(name);
      out += "*=utf-8''";
      AppendPercentEncoded(out, v);
      continue;
    }
    out += ToLowerASCII(name);
    out += '=';
    // An empty value is no token and so is written as a pair of quotes.
    if (IsToken(v)) {
      out += v;
      continue;
    }
    out += '"';
    for (char c : v) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace voxharbor::base
