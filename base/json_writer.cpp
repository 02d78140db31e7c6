// Writing JSON the way the classic Go object mapping does, so that files
// and messages look the same whichever client wrote them:
//   - numbers: integers as they are; floats in the shortest form that reads
//     back to the same value, "30" not "30.0", exponent form only below 1e-6
//     or from 1e21 ("1e-7", "1e+21");
//   - strings: ", \ and control characters escaped, <, > and & as \u003c,
//     \u003e and \u0026, U+2028 and U+2029 escaped, invalid UTF-8 as \ufffd;
//   - indentation: members one per line, `indent` blanks per level, empty
//     objects and arrays as {} and [].
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/text.h"

namespace voxharbor::base::json {
namespace {

// Bytes written as they are: printable ASCII but '"', '\\', '<', '>', '&'.
constexpr std::array<bool, 256> PlainOutputBytes() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}
constexpr std::array<bool, 256> kPlainOut = PlainOutputBytes();

constexpr char kHex[] = "0123456789abcdef";

void WriteFloat(std::string& out, double f) {
  char buf[64];
  double abs = std::fabs(f);
  bool exp = abs != 0 && (abs < 1e-6 || abs >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, f,
                           exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  if (exp) {
    // "1e-07" -> "1e-7", as Go writes it.
    size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      out.append(s.substr(0, n - 2));
      out += s[n - 1];
      return;
    }
  }
  out.append(s);
}

void WriteString(std::string& out, std::string_view s) {
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  while (p != end) {
    const char* run = p;
    // A run goes on over the characters beyond ASCII that are written as
    // they are, so such text is copied a run at a time.
    for (;;) {
      while (p != end && kPlainOut[static_cast<unsigned char>(*p)]) ++p;
      if (p == end || static_cast<unsigned char>(*p) < 0x80) break;
      const DecodedRune r = DecodeRune(std::string_view(p, static_cast<std::size_t>(end - p)));
      if ((r.rune == kRuneError && r.size == 1) || r.rune == 0x2028 || r.rune == 0x2029) break;
      p += r.size;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default: {
          // Other control characters, and <, > and & so the text is safe
          // to embed in HTML.
          const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
          out.append(esc, sizeof esc);
        }
      }
      ++p;
      continue;
    }
    DecodedRune r = DecodeRune(std::string_view(p, static_cast<std::size_t>(end - p)));
    if (r.rune == kRuneError && r.size == 1) {
      out += "\\ufffd";
    } else if (r.rune == 0x2028 || r.rune == 0x2029) {
      out += r.rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(p, r.size);
    }
    p += r.size;
  }
  out += '"';
}

template <class T>
void WriteInteger(std::string& out, T v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

}  // namespace

void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (!first_) out_ += ',';
  first_ = false;
  if (indent_ >= 0) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(indent_) * static_cast<std::size_t>(depth_), ' ');
  }
}

void Writer::Null() {
  BeforeValue();
  out_.append("null", 4);
}

void Writer::Bool(bool v) {
  BeforeValue();
  if (v) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
}

void Writer::Int(std::int64_t v) {
  BeforeValue();
  WriteInteger(out_, v);
}

void Writer::Uint(std::uint64_t v) {
  BeforeValue();
  WriteInteger(out_, v);
}

void Writer::Float(double v) {
  BeforeValue();
  if (!std::isfinite(v)) {
    const char* text = std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
    NoteError(NewError(std::string("json: unsupported value: ") + text));
    out_ += "null";
    return;
  }
  WriteFloat(out_, v);
}

void Writer::String(std::string_view v) {
  BeforeValue();
  WriteString(out_, v);
}

void Writer::BeginObject() {
  BeforeValue();
  out_ += '{';
  ++depth_;
  first_ = true;
}

void Writer::Key(std::string_view key) {
  BeforeValue();
  WriteString(out_, key);
  out_ += ':';
  if (indent_ >= 0) out_ += ' ';
  after_key_ = true;
}

void Writer::EndObject() {
  --depth_;
  if (!first_ && indent_ >= 0) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(indent_) * static_cast<std::size_t>(depth_), ' ');
  }
  out_ += '}';
  first_ = false;
}

void Writer::BeginArray() {
  BeforeValue();
  out_ += '[';
  ++depth_;
  first_ = true;
}

void Writer::EndArray() {
  --depth_;
  if (!first_ && indent_ >= 0) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(indent_) * static_cast<std::size_t>(depth_), ' ');
  }
  out_ += ']';
  first_ = false;
}

void Writer::Raw(std::string_view text) {
  BeforeValue();
  out_.append(text);
}

void Writer::NoteError(Error err) {
  if (!error_) error_ = std::move(err);
}

}  // namespace voxharbor::base::json
