// Structured logging: values, the text form, handlers and the default
// logger.
#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <ctime>
#include <type_traits>

#include "base/format.h"
#include "base/text.h"

namespace voxharbor::base {

// A value outside the four enumerators, such as one cast from an int, leaves the switch and is
// named "INFO". With no default case, a compiler that checks enum switches can point out a newly
// added Level.
std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  return "INFO";
}

// ---- values ----

std::string Value::Text() const {
  // The branch is picked at compile time for each alternative of Storage. The last one serves
  // int64_t and uint64_t, so a new alternative needs its own branch unless std::to_string suits
  // it.
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<V, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<V, double>) {
          return internal::FormatFloat(v);
        } else if constexpr (std::is_same_v<V, Duration>) {
          return FormatDuration(v);
        } else if constexpr (std::is_same_v<V, base::Error>) {
          return v ? v.Message() : std::string("<nil>");
        } else {
          return std::to_string(v);
        }
      },
      v_);
}

namespace internal {

std::string FormatFloat(double d) {
  // NaN and infinity must leave here: their to_chars text holds no 'e', and the exponent search
  // below relies on finding one.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  // The shortest digits that read back exactly, in scientific form first
  // to learn the exponent: "1.5e+06".
  char sci[64];
  // The shortest scientific form of a double has at most 17 significant digits and a three-digit
  // exponent, about 24 characters, so the buffer cannot run out.
  auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  std::string_view s(sci, static_cast<size_t>(r.ptr - sci));
  size_t e = s.find('e');
  int exp = 0;
  // from_chars takes a leading '-' but not a '+', so a plus is skipped: "1e+06" is parsed from
  // "06" as 6, "1e-05" from "-05" as -5.
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exp);
  // 123456 has exponent 5 and goes on to the fixed form; 1e6 has exponent 6 and is returned here
  // as "1e+06".
  if (exp < -4 || exp >= 6) return std::string(s);
  char fixed[64];
  r = std::to_chars(fixed, fixed + sizeof fixed, d, std::chars_format::fixed);
  return std::string(fixed, static_cast<size_t>(r.ptr - fixed));
}

bool NeedsQuoting(std::string_view text) {
  // Without quotes an empty value would leave nothing after the "=", and an empty key nothing
  // before it.
  if (text.empty()) return true;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // A backslash alone needs no quotes; blanks, "=", quotes and control
      // characters do.
      if (b == ' ' || b == '=' || b == '"' || b < 0x20 || b == 0x7f) return true;
      i++;
      continue;
    }
    // Beyond ASCII the text is judged rune by rune. A decoding error ends the scan at once, so i
    // only moves on by the size of a printable rune.
    DecodedRune d = DecodeRune(text.substr(i));
    if (d.rune == kRuneError || !IsPrint(d.rune)) return true;
    i += d.size;
  }
  return false;
}

void AppendValue(std::string& out, std::string_view text) {
  if (NeedsQuoting(text)) {
    AppendQuoted(out, text);
  } else {
    out.append(text);
  }
}

std::string FormatTime(WallTime t, int utc_offset_seconds) {
  using namespace std::chrono;
  // Truncated to the millisecond, like the clock on the wall.
  const int64_t ms = floor<milliseconds>(t.time_since_epoch()).count();
  // Division truncates toward zero, so times before 1970 need the correction below: ms = -1 gives
  // secs 0 and frac -1, which become -1 and 999, the last millisecond of 1969.
  int64_t secs = ms / 1000;
  int64_t frac = ms % 1000;
  if (frac < 0) {
    frac += 1000;
    secs--;
  }
  // The offset is added first and the sum broken down as if it were UTC, which yields the local
  // fields without consulting the process's time zone.
  std::time_t local = static_cast<std::time_t>(secs + utc_offset_seconds);
  std::tm tm{};
  gmtime_r(&local, &tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                        static_cast<int>(frac));
  std::string s(buf, n > 0 ? static_cast<size_t>(n) : 0);
  if (utc_offset_seconds == 0) {
    s += 'Z';
  } else {
    int off = utc_offset_seconds;
    char sign = off < 0 ? '-' : '+';
    // The sign is taken off before dividing, or both fields would carry it: -19800 becomes 19800,
    // then 5 hours and 330 % 60 = 30 minutes, "-05:30".
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, (off / 60) % 60);
    s += buf;
  }
  return s;
}

}  // namespace internal

namespace {

std::string formatLocalTime(WallTime t) {
  // The offset is looked up for the record's own second, so daylight saving follows the time
  // logged, not the time of formatting. FormatTime still gets the full t for the milliseconds.
  std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  return internal::FormatTime(t, static_cast<int>(tm.tm_gmtoff));
}

// The blank comes first, so attributes can be appended straight after the message or after one
// another. Keys are quoted by the same rule as values.
void appendAttr(std::string& out, const Attr& a) {
  out += ' ';
  internal::AppendValue(out, a.key);
  out += '=';
  internal::AppendValue(out, a.value.Text());
}

// appendHead writes "level=INFO msg=..." of a record.
void appendHead(std::string& out, const Record& r) {
  out += "level=";
  out += LevelName(r.level);
  out += " msg=";
  internal::AppendValue(out, r.msg);
}

}  // namespace

// TextHandler::Handle builds the same layout with its prefix added after the message; a change to
// the line format has to be made in both.
std::string FormatRecord(const Record& record) {
  std::string line = "time=" + formatLocalTime(record.time) + ' ';
  appendHead(line, record);
  for (const Attr& a : record.attrs) appendAttr(line, a);
  line += '\n';
  return line;
}

// ---- writers ----

namespace {

class stderrWriter final : public Writer {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lk(mu_);
    // write may take only part of the line: if 40 of 100 bytes go out, the next round sends the
    // other 60. The lock is held over all rounds, so another thread's line cannot land in between.
    while (!line.empty()) {
      ssize_t n = ::write(2, line.data(), line.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // nowhere left to report it
      }
      line.remove_prefix(static_cast<size_t>(n));
    }
  }

 private:
  std::mutex mu_;  // keeps long lines whole
};

}  // namespace

std::shared_ptr<Writer> StderrWriter() {
  // Every caller gets the same writer and so the same mutex, which is what keeps lines from
  // different handlers apart.
  static auto* w = new std::shared_ptr<Writer>(std::make_shared<stderrWriter>());  // never destroyed
  return *w;
}

// ---- handlers ----

namespace {

// attrsHandler is the default WithAttrs: it puts attrs ahead of each
// record's own and passes the record on.
class attrsHandler final : public Handler {
 public:
  attrsHandler(std::shared_ptr<Handler> inner, std::vector<Attr> attrs)
      : inner_(std::move(inner)), attrs_(std::move(attrs)) {}
  bool Enabled(Level level) const override { return inner_->Enabled(level); }
  void Handle(const Record& record) override {
    // The caller's record is const, so a new one is built with the stored attributes first.
    Record r;
    r.time = record.time;
    r.level = record.level;
    r.msg = record.msg;
    r.attrs = attrs_;
    r.attrs.insert(r.attrs.end(), record.attrs.begin(), record.attrs.end());
    inner_->Handle(r);
  }
  // The new handler wraps inner_, not this one, so repeated calls merge their lists and stay one
  // wrapper deep: x=1, then y=2 gives a single wrapper holding both.
  std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) override {
    std::vector<Attr> all = attrs_;
    all.insert(all.end(), attrs.begin(), attrs.end());
    return std::make_shared<attrsHandler>(inner_, std::move(all));
  }

 private:
  std::shared_ptr<Handler> inner_;
  std::vector<Attr> attrs_;
};

}  // namespace

// shared_from_this needs a handler already owned by a shared_ptr; otherwise it throws
// std::bad_weak_ptr. The wrapper then keeps this handler alive.
std::shared_ptr<Handler> Handler::WithAttrs(std::vector<Attr> attrs) {
  return std::make_shared<attrsHandler>(shared_from_this(), std::move(attrs));
}

TextHandler::TextHandler(std::shared_ptr<Writer> out, Level min)
    : shared_(std::make_shared<Shared>()) {
  // A null writer falls back to standard error, so Handle can use out without a check.
  shared_->out = out ? std::move(out) : StderrWriter();
  shared_->min.store(static_cast<int>(min));
}

TextHandler::TextHandler(std::shared_ptr<Shared> shared, std::string prefix)
    : shared_(std::move(shared)), prefix_(std::move(prefix)) {}

bool TextHandler::Enabled(Level level) const {
  // Relaxed order is enough because the level guards no other data; a thread may just see a change
  // slightly later.
  return static_cast<int>(level) >= shared_->min.load(std::memory_order_relaxed);
}

// The whole line is built first and handed over in one Write call. No lock is taken here, so
// keeping lines apart is the writer's job.
void TextHandler::Handle(const Record& record) {
  std::string line = "time=" + formatLocalTime(record.time) + ' ';
  appendHead(line, record);
  line += prefix_;
  for (const Attr& a : record.attrs) appendAttr(line, a);
  line += '\n';
  shared_->out->Write(line);
}

// The attributes are turned into text once, here, and each later record only appends the finished
// prefix. The child shares shared_, hence the writer and the minimum level.
std::shared_ptr<Handler> TextHandler::WithAttrs(std::vector<Attr> attrs) {
  std::string prefix = prefix_;
  for (const Attr& a : attrs) appendAttr(prefix, a);
  return std::make_shared<TextHandler>(shared_, std::move(prefix));
}

// Acts on all handlers that share this state, so a change through a parent also reaches its
// children, and the other way round.
void TextHandler::SetLevel(Level min) { shared_->min.store(static_cast<int>(min)); }

CaptureHandler::CaptureHandler(Level min)
    : store_(std::make_shared<Store>()), min_(min) {}

CaptureHandler::CaptureHandler(std::shared_ptr<Store> store, Level min, std::vector<Attr> prefix)
    : store_(std::move(store)), min_(min), prefix_(std::move(prefix)) {}

bool CaptureHandler::Enabled(Level level) const {
  return static_cast<int>(level) >= static_cast<int>(min_);
}

void CaptureHandler::Handle(const Record& record) {
  Record r;
  r.time = record.time;
  r.level = record.level;
  r.msg = record.msg;
  r.attrs = prefix_;
  r.attrs.insert(r.attrs.end(), record.attrs.begin(), record.attrs.end());
  // The copy is finished before locking, so the lock covers only the append.
  std::lock_guard lk(store_->mu);
  store_->records.push_back(std::move(r));
}

// The child writes to the same store, so its records show up in the parent's Records and Lines.
// The minimum level is copied.
std::shared_ptr<Handler> CaptureHandler::WithAttrs(std::vector<Attr> attrs) {
  std::vector<Attr> all = prefix_;
  all.insert(all.end(), attrs.begin(), attrs.end());
  return std::make_shared<CaptureHandler>(store_, min_, std::move(all));
}

std::vector<Record> CaptureHandler::Records() const {
  std::lock_guard lk(store_->mu);
  return store_->records;
}

std::vector<std::string> CaptureHandler::Lines() const {
  std::vector<std::string> lines;
  // Records locks and returns a copy, so this function must not hold the mutex itself; formatting
  // then runs unlocked.
  for (const Record& r : Records()) {
    std::string line;
    appendHead(line, r);
    for (const Attr& a : r.attrs) appendAttr(line, a);
    lines.push_back(std::move(line));
  }
  return lines;
}

size_t CaptureHandler::Count(std::string_view msg) const {
  std::lock_guard lk(store_->mu);
  size_t n = 0;
  for (const Record& r : store_->records) n += r.msg == msg ? 1 : 0;
  return n;
}

void CaptureHandler::Clear() {
  std::lock_guard lk(store_->mu);
  store_->records.clear();
}

// ---- logger ----

void Logger::Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs) const {
  // Tested before the list is copied into a vector, so an unwanted record costs no attribute
  // copies.
  if (!Enabled(level)) return;
  Log(level, msg, std::vector<Attr>(attrs));
}

void Logger::Log(Level level, std::string_view msg, std::vector<Attr> attrs) const {
  // Also false for a Logger without a handler, which makes the handler_ call below valid.
  if (!Enabled(level)) return;
  try {
    Record r;
    r.time = std::chrono::system_clock::now();
    r.level = level;
    r.msg = std::string(msg);
    r.attrs = std::move(attrs);
    handler_->Handle(r);
  } catch (...) {
    // Logging never takes the caller down (out of memory at worst).
  }
}

Logger Logger::With(std::vector<Attr> attrs) const {
  // An empty Logger stays empty and attrs are dropped.
  if (!handler_) return *this;
  return Logger(handler_->WithAttrs(std::move(attrs)));
}

namespace {

struct defaultLogger {
  std::mutex mu;
  Logger logger{std::make_shared<TextHandler>()};
};

defaultLogger& defaults() {
  static auto* d = new defaultLogger();  // never destroyed: tasks may log at exit
  return *d;
}

}  // namespace

// The copy shares ownership of the handler, so a logger obtained earlier keeps working on the old
// handler after a replacement.
Logger DefaultLogger() {
  auto& d = defaults();
  std::lock_guard lk(d.mu);
  return d.logger;
}

void SetDefaultLogger(Logger logger) {
  auto& d = defaults();
  // If this holds the last reference, the old handler is destroyed with the mutex free, so a
  // destructor that calls DefaultLogger cannot deadlock.
  Logger old;
  std::lock_guard lk(d.mu);
  old = std::move(d.logger);  // released after the lock (declared before lk)
  d.logger = std::move(logger);
}

}  // namespace voxharbor::base
