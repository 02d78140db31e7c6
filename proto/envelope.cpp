// Writing and reading the envelope of a signaling message. The payload is
// carried as text in both directions: written in place from its own
// encoding, and on reading cut out of the message as it stands, so that a
// large payload (a Welcome) is parsed into a tree once, by whoever decodes
// it; reading only checks that the whole message is JSON.
#include <cstddef>
#include <string>
#include <string_view>

#include "proto/messages.h"

namespace voxharbor::proto {

std::string EncodeRaw(std::string_view t, std::uint32_t id, const json::RawJSON* d) {
  std::string out;
  out.reserve(t.size() + 24 + (d != nullptr ? d->text.size() : 0));
  out += "{\"t\":";
  out += json::Dump(json::Json(std::string(t)));
  if (id != 0) {
    out += ",\"id\":";
    out += std::to_string(id);
  }
  if (d != nullptr && !d->empty()) {
    out += ",\"d\":";
    out += d->text;
  }
  out += '}';
  return out;
}

namespace {

// Validator checks that one value's text is JSON the way json::Parse reads
// it (strings may hold invalid UTF-8, which decoding repairs), without
// building anything. The envelope's reader cuts members out by their
// brackets only, so this is what refuses a message that is not JSON, as a
// whole-message parse would: a payload such as {"x":1,} or a bare word
// must not reach a handler as a reply or an event. Errors give the offset
// in the whole message and never quote it.
class Validator {
 public:
  Validator(std::string_view message, std::string_view value)
      : begin_(message.data()), p_(value.data()), end_(value.data() + value.size()) {}

  // Check validates the value, nested `depth` levels deep in the message.
  base::Error Check(int depth) {
    if (!Value(depth)) return Bad();
    SkipSpace();
    if (p_ != end_) return Bad();
    return {};
  }

 private:
  bool Value(int depth) {
    SkipSpace();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return Object(depth + 1);
      case '[':
        return Array(depth + 1);
      case '"':
        return String();
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        return Number();
    }
  }

  bool Literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  bool Object(int depth) {
    if (depth > json::kMaxDepth) return false;
    ++p_;  // '{'
    SkipSpace();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (p_ == end_ || *p_ != '"' || !String()) return false;
      SkipSpace();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      if (!Value(depth)) return false;
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      return true;
    }
  }

  bool Array(int depth) {
    if (depth > json::kMaxDepth) return false;
    ++p_;  // '['
    SkipSpace();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      if (!Value(depth)) return false;
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      return true;
    }
  }

  // String consumes a string at '"': no raw control characters, only the
  // escapes of JSON; other bytes pass (invalid UTF-8 reads as U+FFFD).
  bool String() {
    ++p_;  // '"'
    while (p_ != end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        ++p_;
        continue;
      }
      ++p_;
      if (p_ == end_) return false;
      switch (*p_) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          ++p_;
          break;
        case 'u':
          ++p_;
          for (int k = 0; k < 4; ++k, ++p_) {
            if (p_ == end_ || !IsHex(*p_)) return false;
          }
          break;
        default:
          return false;
      }
    }
    return false;
  }

  // Number consumes -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?.
  bool Number() {
    if (*p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (IsDigit(*p_)) {
      Digits();
    } else {
      return false;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return false;
      Digits();
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return false;
      Digits();
    }
    return true;
  }

  void Digits() {
    while (p_ != end_ && IsDigit(*p_)) ++p_;
  }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsHex(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  base::Error Bad() const {
    auto offset = static_cast<std::size_t>(p_ - begin_);
    return base::MakeError<json::SyntaxError>("json: syntax error at offset " + std::to_string(offset),
                                              offset);
  }

  const char* begin_;
  const char* p_;
  const char* end_;
};

// ReadMember decodes one small member's text into v; a failure names the
// member.
template <class T>
base::Error ReadMember(const json::RawMember& m, std::string_view key, T& v) {
  json::Json tree;
  if (base::Error err = json::Parse(m.value, tree)) return err;
  json::Decoder d;
  FromJSON(tree, v, d);
  if (d.failed()) d.AddKey(key);
  return d.Finish();
}

}  // namespace

base::Error UnmarshalJSON(std::string_view text, Envelope& env) {
  std::vector<json::RawMember> members;
  if (base::Error err = json::SplitObject(text, members)) return err;
  // The whole message must be JSON before any of it is taken, whichever
  // members are read.
  for (const json::RawMember& m : members) {
    if (base::Error err = Validator(text, m.value).Check(1)) return err;
  }
  if (const json::RawMember* t = json::FindMember(members, "t")) {
    if (base::Error err = ReadMember(*t, "t", env.T)) return err;
  }
  if (const json::RawMember* id = json::FindMember(members, "id")) {
    if (base::Error err = ReadMember(*id, "id", env.ID)) return err;
  }
  if (const json::RawMember* d = json::FindMember(members, "d")) {
    env.D.text.assign(d->value);
  }
  return {};
}

}  // namespace voxharbor::proto
