/*
 * Keeps portal restore tokens in a small JSON file and converts their last-use times to and from
 * RFC 3339 text. List, Get, Put and Remove each take mu_ and start from Load; changes go back
 * through Save, or through unlink when nothing is left. Load and Save do not lock, so they must be
 * called with mu_ held. Entries pass through Describe, one field list for both directions, and
 * their times through Format and Parse, which rest on the day-count helpers.
 */
#include "client/screen/tokens.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/files.h"
#include "base/random.h"

namespace voxharbor::screen {

const base::Error kErrEmptyToken = base::NewError("screen: empty restore token");

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  // An era is 400 years or 146097 days. The y - 399 makes the division round down for negative
  // years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: April is
  // 1 and gives 155 / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01. That date itself gives era 4 and doe
  // 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + int64_t(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // The corrections take out the leap days before dividing by 365. On the last day of an era, doe
  // 146096 becomes 145999, which gives year 399 and not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Months 10 and 11 of the March-based year are January and February, and the next step moves
  // them into the following calendar year.
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Plain division rounds towards zero. FloorDiv(-1, 86400) is -1, so a second before 1970 falls on
// the previous day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Checks its own bounds, so callers may pass a position near or past the end; out is written only
// on success.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, which Parse tests before it calls this.
int DaysIn(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && LeapYear(y) ? 29 : days[m - 1];
}

}  // namespace

TokenTime TokenTime::FromSystem(std::chrono::system_clock::time_point t, int32_t offset) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  TokenTime out;
  // Rounding down keeps nanos in 0..999999999 before 1970 too: -1 ns becomes unix -1 and nanos
  // 999999999.
  out.unix = FloorDiv(ns, 1000000000);
  out.nanos = int32_t(ns - out.unix * 1000000000);
  out.offset = offset;
  return out;
}

TokenTime TokenTime::Now() {
  auto now = std::chrono::system_clock::now();
  time_t secs = std::chrono::system_clock::to_time_t(now);
  struct tm tm {};
  int32_t offset = 0;
  if (localtime_r(&secs, &tm) != nullptr) offset = int32_t(tm.tm_gmtoff);
  return FromSystem(now, offset);
}

std::string TokenTime::Format() const {
  // Shifting by the offset first lets the rest compute local date and time as if they were UTC.
  int64_t local = unix + offset;
  int64_t days = FloorDiv(local, 86400);
  int64_t rem = local - days * 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(y), m,
                d, int(rem / 3600), int(rem / 60 % 60), int(rem % 60));
  std::string out = buf;
  if (nanos != 0) {
    // 500000000 prints as ".500000000" and is cut to ".5". The trimming stops at a digit because
    // nanos is not 0 here.
    std::snprintf(buf, sizeof buf, ".%09d", int(nanos));
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (offset == 0) {
    out += 'Z';
  } else {
    // The sign is printed apart from the digits: -19800 gives "-05:30".
    int o = offset < 0 ? -offset : offset;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset < 0 ? '-' : '+', o / 3600, o / 60 % 60);
    out += buf;
  }
  return out;
}

bool TokenTime::Parse(std::string_view s, TokenTime& out) {
  int y, mo, d, h, mi, se;
  // 20 is the length of the shortest accepted form, "2026-12-15T23:40:01Z". The size test must
  // come before the fixed positions are indexed.
  if (!Digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, mo) ||
      s[7] != '-' || !Digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') ||
      !Digits(s, 11, 2, h) || s[13] != ':' || !Digits(s, 14, 2, mi) || s[16] != ':' ||
      !Digits(s, 17, 2, se))
    return false;
  if (mo < 1 || mo > 12 || d < 1 || d > DaysIn(y, mo) || h > 23 || mi > 59 || se > 59)
    return false;
  size_t pos = 19;
  int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are counted but not added, which keeps nanos within 32 bits until
      // the length check refuses them.
      if (pos - start < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++pos;
    }
    size_t n = pos - start;
    if (n == 0 || n > 9) return false;
    // Scales to nanoseconds: ".5" reads as 5 and is multiplied by ten eight times, giving
    // 500000000.
    for (size_t i = n; i < 9; ++i) nanos *= 10;
  }
  int32_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !Digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
      return false;
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return false;
  }
  if (pos != s.size()) return false;
  // The text holds local time, so the offset is subtracted: 23:40:01+01:00 is 22:40:01 UTC. out is
  // filled only after every check, so a failed parse leaves it unchanged.
  out.unix = DaysFromCivil(y, unsigned(mo), unsigned(d)) * 86400 + h * 3600 + mi * 60 + se -
             offset;
  out.nanos = nanos;
  out.offset = offset;
  return true;
}

void ToJSON(base::json::Writer& out, const TokenTime& t) { base::json::ToJSON(out, t.Format()); }

void FromJSON(base::json::Reader& in, TokenTime& t) {
  // null is accepted and leaves t as it was, which is the zero time in a fresh entry.
  if (in.ReadNull()) return;
  std::string text;
  base::json::FromJSON(in, text);
  if (in.failed()) return;
  if (!TokenTime::Parse(text, t)) in.Fail("string", "time");
}

void ToJSON(base::json::Writer& out, const TokenEntry& e) {
  base::json::ObjectWriter w(out);
  Describe(w, e);
}

void FromJSON(base::json::Reader& in, TokenEntry& e) {
  base::json::ObjectReader r(in, "tokenEntry");
  Describe(r, e);
}

namespace {

// TokenFile: the file's object. "version" is written as 1 and read as any
// value, as it is not checked.
struct TokenFile {
  base::json::Json version = 1;
  std::vector<TokenEntry> sources;
};

template <class IO, base::json::Self<TokenFile> F>
void Describe(IO& io, F& f) {
  io.Field("version", f.version).Field("sources", f.sources);
}
void ToJSON(base::json::Writer& out, const TokenFile& f) {
  base::json::ObjectWriter w(out);
  Describe(w, f);
}
void FromJSON(base::json::Reader& in, TokenFile& f) {
  base::json::ObjectReader r(in, "tokenFile");
  Describe(r, f);
}

std::pair<std::string, std::string> SplitPath(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  // Cutting "/name" at its slash would leave an empty folder, so the root is named outright.
  if (slash == 0) return {"/", path.substr(1)};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

bool Same(const TokenEntry& a, const TokenEntry& b) {
  return a.kind == b.kind && a.w == b.w && a.h == b.h && a.hasPos == b.hasPos && a.x == b.x &&
         a.y == b.y;
}

std::string PortalLabel(std::string_view kind, int w, int h) {
  std::string out = kind == "window" ? "App" : "Monitor";
  if (w > 0 && h > 0) out += " " + std::to_string(w) + "\u00d7" + std::to_string(h);
  return out;
}

std::string NewTokenKey() { return base::RandomHex(6); }

std::string SystemGetenv(const char* name) {
  const char* v = std::getenv(name);
  // Building a std::string from a null pointer is undefined, hence the test.
  return v ? v : "";
}

std::string DefaultConfigDir(const Getenv& env) {
  if (std::string dir = env("VOXHARBOR_CONFIG_DIR"); !dir.empty()) return dir;
  std::string base = env("XDG_CONFIG_HOME");
  if (base.empty()) {
    std::string home = env("HOME");
    if (home.empty()) return "";
    base = home + "/.config";
  } else if (base.front() != '/') {
    // A relative XDG_CONFIG_HOME does not fall back to HOME; TokenFilePath then goes on to TMPDIR.
    return "";
  }
  return base + "/voxharbor";
}

std::string TokenFilePath(const Getenv& env) {
  std::string dir = DefaultConfigDir(env);
  if (dir.empty()) dir = env("TMPDIR");
  if (dir.empty()) dir = "/tmp";
  return dir + "/" + std::string(kTokenFileName);
}

// An empty now function is replaced by the system clock, so now_ can be called without a test.
TokenStore::TokenStore(std::string path, NowFunc now)
    : path_(std::move(path)), now_(now ? std::move(now) : NowFunc(TokenTime::Now)) {}

std::vector<TokenEntry> TokenStore::Load() const {
  auto data = base::ReadFileMax(path_, kMaxTokenFileSize, base::kErrFileTooLarge);
  if (!data.ok()) return {};
  TokenFile file;
  std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
  if (base::json::Unmarshal(text, file)) return {};
  std::vector<TokenEntry> out;
  // Entries lacking a key or token are skipped, and so disappear from the file at the next Save.
  for (auto& e : file.sources)
    if (!e.key.empty() && !e.token.empty()) out.push_back(std::move(e));
  return out;
}

base::Error TokenStore::Save(const std::vector<TokenEntry>& entries) const {
  TokenFile file;
  file.sources = entries;
  auto text = base::json::MarshalIndent(file, 2);
  if (!text.ok()) return text.error();
  auto [dir, name] = SplitPath(path_);
  return base::WriteFileAtomic(dir, name, *text);
}

std::vector<TokenEntry> TokenStore::List() {
  std::lock_guard lock(mu_);
  auto entries = Load();
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TokenEntry& a, const TokenEntry& b) { return b.used.Before(a.used); });
  return entries;
}

std::optional<TokenEntry> TokenStore::Get(std::string_view key) {
  std::lock_guard lock(mu_);
  for (auto& e : Load())
    if (e.key == key) return std::move(e);
  return std::nullopt;
}

base::Result<std::string> TokenStore::Put(TokenEntry e) {
  if (e.token.empty()) return kErrEmptyToken;
  std::lock_guard lock(mu_);
  auto loaded = Load();
  if (e.used.IsZero()) e.used = now_();
  if (e.key.empty()) {
    // Choosing the same screen or window size again takes over the old key, so a source id already
    // handed out stays valid.
    for (const auto& old : loaded) {
      if (Same(old, e)) {
        e.key = old.key;
        break;
      }
    }
  }
  if (e.key.empty()) e.key = NewTokenKey();
  // The new choice goes first, so that among equal times it counts as the
  // newest.
  std::vector<TokenEntry> kept{e};
  // One new entry can replace several old ones: those with its key and those that are the same
  // choice under another key.
  for (auto& old : loaded)
    if (old.key != e.key && !Same(old, e)) kept.push_back(std::move(old));
  std::stable_sort(kept.begin(), kept.end(),
                   [](const TokenEntry& a, const TokenEntry& b) { return b.used.Before(a.used); });
  // The list is sorted newest first, so cutting its tail drops the oldest: of nine entries the
  // ninth goes.
  if (kept.size() > kMaxTokens) kept.resize(kMaxTokens);
  if (base::Error err = Save(kept)) return base::Wrap("screen: save restore tokens", err);
  return e.key;
}

base::Error TokenStore::Remove(std::string_view key) {
  std::lock_guard lock(mu_);
  auto loaded = Load();
  std::vector<TokenEntry> kept;
  for (auto& e : loaded)
    if (e.key != key) kept.push_back(std::move(e));
  // Equal sizes mean that no entry had this key, so nothing is written.
  if (kept.size() == loaded.size()) return {};
  if (!kept.empty()) return Save(kept);
  // A file that is already gone is the wanted result, so ENOENT is not an error.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
    return base::MakePathError("remove", path_, errno);
  return {};
}

}  // namespace voxharbor::screen
