// Remembered desktop portal choices: up to eight restore tokens kept in
// "screen-tokens.json", listed newest first as sources "portal:<key>".
//
//   screen::TokenStore store(screen::TokenFilePath());
//   auto key = store.Put({.token = tok, .kind = "monitor", .label = ..., ...});
//   for (const auto& e : store.List()) ...
//   if (auto e = store.Get(key)) ... e->token ...
//   base::Error err = store.Remove(key);
//
// Every operation reads the file afresh, so the file is the only state and
// changes by another instance (or by hand) are seen at the next operation.
// A damaged, unreadable or oversized file counts as empty. Tokens are
// secrets of the desktop: they are never logged and never part of an
// error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace voxharbor::screen {

// TokenTime: a last-use time as the file holds it, RFC 3339 with the zone
// offset it was written with. The default value is the zero time
// ("0001-01-01T00:00:00Z"), which means "never set".
struct TokenTime {
  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z
  int64_t unix = kZeroUnix;  // seconds since 1970 in UTC
  int32_t nanos = 0;         // 0..999999999
  int32_t offset = 0;        // zone offset in seconds east of UTC

  bool IsZero() const { return unix == kZeroUnix && nanos == 0; }
  // Now: the current time at the local zone offset.
  static TokenTime Now();
  static TokenTime FromSystem(std::chrono::system_clock::time_point t, int32_t offset);
  // Format: "2026-12-15T23:40:01.5+01:00"; fractional digits up to nine,
  // trailing zeros dropped; "Z" for offset 0.
  std::string Format() const;
  // Parse reads Format's output (and any RFC 3339 time); false when it does
  // not read.
  static bool Parse(std::string_view text, TokenTime& out);

  // Same instant (the offset does not count).
  bool Before(const TokenTime& o) const {
    return unix != o.unix ? unix < o.unix : nanos < o.nanos;
  }
  friend bool operator==(const TokenTime&, const TokenTime&) = default;
};

void ToJSON(base::json::Writer& out, const TokenTime& t);
void FromJSON(base::json::Reader& in, TokenTime& t);

// TokenEntry: one remembered choice.
struct TokenEntry {
  std::string key;    // 12 lower-case hex digits; the source id is "portal:" + key
  std::string token;  // the portal's restore token
  std::string kind;   // "monitor" or "window"
  std::string label;  // the label shown
  int w = 0, h = 0;   // size in pixels
  int x = 0, y = 0;   // position
  bool hasPos = false;
  TokenTime used;     // last use

  friend bool operator==(const TokenEntry&, const TokenEntry&) = default;
};

template <class IO, base::json::Self<TokenEntry> E>
void Describe(IO& io, E& e) {
  io.Field("key", e.key)
      .Field("token", e.token)
      .Field("kind", e.kind)
      .Field("label", e.label)
      .FieldOmitEmpty("w", e.w)
      .FieldOmitEmpty("h", e.h)
      .FieldOmitEmpty("x", e.x)
      .FieldOmitEmpty("y", e.y)
      .FieldOmitEmpty("has_pos", e.hasPos)
      .Field("used", e.used);
}
void ToJSON(base::json::Writer& out, const TokenEntry& e);
void FromJSON(base::json::Reader& in, TokenEntry& e);

// Same: the same choice (kind, size and position); key, token, label and
// time do not count.
bool Same(const TokenEntry& a, const TokenEntry& b);

// PortalLabel: "Monitor" or "App" (for "window"), followed by " W×H" when
// both sides are known.
std::string PortalLabel(std::string_view kind, int w, int h);

// NewTokenKey: 12 lower-case hex digits from the cryptographic random source.
std::string NewTokenKey();

// kMaxTokens: the most choices kept.
inline constexpr std::size_t kMaxTokens = 8;
// kMaxTokenFileSize: a larger file counts as damaged.
inline constexpr std::int64_t kMaxTokenFileSize = 1 << 20;
// kTokenFileName: the file's name in the configuration folder.
inline constexpr std::string_view kTokenFileName = "screen-tokens.json";

// kErrEmptyToken: "screen: empty restore token".
extern const base::Error kErrEmptyToken;

// Getenv: reads an environment variable ("" when unset); injectable for tests.
using Getenv = std::function<std::string(const char*)>;
std::string SystemGetenv(const char* name);

// DefaultConfigDir: "VOXHARBOR_CONFIG_DIR", else "voxharbor" in
// XDG_CONFIG_HOME (when absolute) or in HOME/.config; "" when none of
// these can be determined.
std::string DefaultConfigDir(const Getenv& env = SystemGetenv);

// TokenFilePath: the file in DefaultConfigDir, else in TMPDIR, else in /tmp.
std::string TokenFilePath(const Getenv& env = SystemGetenv);

class TokenStore {
 public:
  using NowFunc = std::function<TokenTime()>;
  explicit TokenStore(std::string path, NowFunc now = TokenTime::Now);

  const std::string& path() const { return path_; }

  // List: the remembered choices, newest first (equal times keep file order).
  std::vector<TokenEntry> List();
  // Get: the first entry with exactly this key.
  std::optional<TokenEntry> Get(std::string_view key);
  // Put stores a choice and gives its key: the given key, else that of the
  // same remembered choice, else a new one. The entry replaces every entry
  // with that key and every same choice; the newest eight are kept.
  // Errors: kErrEmptyToken; "screen: save restore tokens: %w".
  base::Result<std::string> Put(TokenEntry e);
  // Remove forgets the entries with key; an unknown key leaves the file
  // untouched, and removing the last entry deletes the file.
  base::Error Remove(std::string_view key);

 private:
  std::vector<TokenEntry> Load() const;
  base::Error Save(const std::vector<TokenEntry>& entries) const;

  std::mutex mu_;
  std::string path_;
  NowFunc now_;
};

}  // namespace voxharbor::screen
