// Structured logging: a fixed message text plus key-value attributes, one
// text line per record.
//
//   base::Logger log = base::DefaultLogger();
//   log.Info("connect failed on this computer, retrying",
//            {{"addr", addr}, {"attempt", 1}, {"err", err}});
//   // time=2026-12-15T21:39:21.123Z level=INFO msg="connect failed on this
//   //   computer, retrying" addr=chat.example.org:443 attempt=1 err="..."
//
//   base::Logger conn_log = log.With({{"server", addr}});   // child logger
//
// The path of a record: Logger -> Handler -> Writer. `TextHandler` formats
// records as text lines and hands each line to a `Writer` (standard error
// by default). Handlers can be stacked (a filter around another handler);
// writers can be replaced (an asynchronous writer). Tests use
// `CaptureHandler` to collect records.
//
// Text form: "time" (local time, RFC 3339 with milliseconds), "level"
// (DEBUG, INFO, WARN, ERROR), "msg", then the attributes in order; each as
// key=value separated by one blank; a value (the message too) is quoted
// with backslash escapes when it is empty or holds blanks, "=", double
// quotes, invalid UTF-8 or unprintable characters. Errors are written as
// their text, durations as "1.5s", floats in the shortest form.
//
// Never pass secrets (passwords, tokens, keys, seeds, file contents) as
// attributes. All types here are thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace voxharbor::base {

// Level orders records by severity.
enum class Level : int { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// LevelName returns "DEBUG", "INFO", "WARN" or "ERROR".
std::string_view LevelName(Level level);

// Value is one attribute value.
class Value {
 public:
  using Storage =
      std::variant<std::string, int64_t, uint64_t, double, bool, Duration, Error>;

  Value() : v_(std::string()) {}
  Value(std::string s) : v_(std::move(s)) {}  // NOLINT: implicit by design
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s ? s : "")) {}
  Value(bool b) : v_(b) {}
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                          !std::is_same_v<I, char>,
                                      int> = 0>
  Value(I i) {  // NOLINT
    if constexpr (std::is_signed_v<I>) {
      v_ = static_cast<int64_t>(i);
    } else {
      v_ = static_cast<uint64_t>(i);
    }
  }
  Value(double d) : v_(d) {}
  Value(float f) : v_(static_cast<double>(f)) {}
  template <class Rep, class Period>
  Value(std::chrono::duration<Rep, Period> d)  // NOLINT
      : v_(std::chrono::duration_cast<Duration>(d)) {}
  Value(Error e) : v_(std::move(e)) {}

  const Storage& get() const { return v_; }
  // Text is the value's text before quoting: strings as they are, numbers
  // in decimal, bools "true"/"false", durations "1.5s", errors their text
  // ("<nil>" for no error).
  std::string Text() const;

 private:
  Storage v_;
};

// Attr is one key-value attribute: {"key", value}.
struct Attr {
  std::string key;
  Value value;

  Attr(std::string k, Value v) : key(std::move(k)), value(std::move(v)) {}
  Attr(const char* k, Value v) : key(k), value(std::move(v)) {}
};

// Record is one log event.
struct Record {
  WallTime time;
  Level level = Level::kInfo;
  std::string msg;
  std::vector<Attr> attrs;
};

// Writer receives formatted lines (each ends with "\n"). Write must not
// throw; it may block (the plain stderr writer does) or queue.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view line) = 0;
};

// StderrWriter writes each line to file descriptor 2 in one piece; errors
// are ignored. The returned writer lives for the whole process.
std::shared_ptr<Writer> StderrWriter();

// Handler decides about and processes records. Handlers are always owned
// by a shared_ptr (a Logger holds one).
class Handler : public std::enable_shared_from_this<Handler> {
 public:
  virtual ~Handler() = default;
  // Enabled reports whether records of `level` are wanted.
  virtual bool Enabled(Level level) const = 0;
  // Handle processes one record; called only when Enabled. Must not throw.
  virtual void Handle(const Record& record) = 0;
  // WithAttrs returns a handler that adds attrs ahead of each record's own
  // attributes. The default wraps this handler.
  virtual std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs);
};

// TextHandler formats records as text lines for a Writer. Its minimum
// level can change at run time.
class TextHandler final : public Handler {
 public:
  explicit TextHandler(std::shared_ptr<Writer> out = StderrWriter(), Level min = Level::kInfo);
  bool Enabled(Level level) const override;
  void Handle(const Record& record) override;
  std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) override;
  void SetLevel(Level min);

 private:
  struct Shared {
    std::shared_ptr<Writer> out;
    std::atomic<int> min;
  };

 public:
  // Used by WithAttrs.
  TextHandler(std::shared_ptr<Shared> shared, std::string prefix);

 private:
  std::shared_ptr<Shared> shared_;
  std::string prefix_;  // pre-formatted " key=value" of WithAttrs
};

// CaptureHandler collects records for tests (attributes of WithAttrs
// merged ahead of the record's own, as the text form shows them).
class CaptureHandler final : public Handler {
 public:
  explicit CaptureHandler(Level min = Level::kDebug);
  bool Enabled(Level level) const override;
  void Handle(const Record& record) override;
  std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) override;

  std::vector<Record> Records() const;
  // Lines returns the records in text form, without the time item and the
  // line feed: "level=INFO msg=hello k=v".
  std::vector<std::string> Lines() const;
  // Count returns how many records have this message.
  size_t Count(std::string_view msg) const;
  void Clear();

 private:
  struct Store {
    std::mutex mu;
    std::vector<Record> records;
  };

 public:
  // Used by WithAttrs.
  CaptureHandler(std::shared_ptr<Store> store, Level min, std::vector<Attr> prefix);

 private:
  std::shared_ptr<Store> store_;
  Level min_;
  std::vector<Attr> prefix_;
};

// Logger is the front end: cheap to copy, shares its handler. A
// default-constructed Logger discards everything.
class Logger {
 public:
  Logger() = default;
  explicit Logger(std::shared_ptr<Handler> handler) : handler_(std::move(handler)) {}

  void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(Level::kDebug, msg, attrs);
  }
  void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(Level::kInfo, msg, attrs);
  }
  void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(Level::kWarn, msg, attrs);
  }
  void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(Level::kError, msg, attrs);
  }
  void Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs) const;
  void Log(Level level, std::string_view msg, std::vector<Attr> attrs) const;

  bool Enabled(Level level) const { return handler_ && handler_->Enabled(level); }
  // With returns a child logger whose records carry attrs first.
  Logger With(std::vector<Attr> attrs) const;
  const std::shared_ptr<Handler>& handler() const { return handler_; }

 private:
  std::shared_ptr<Handler> handler_;
};

// DefaultLogger returns the process's default logger: at first a
// TextHandler over standard error at info level. SetDefaultLogger replaces
// it (for records logged afterwards).
Logger DefaultLogger();
void SetDefaultLogger(Logger logger);

// FormatRecord returns the text line of a record (with its line feed),
// time in local time.
std::string FormatRecord(const Record& record);

namespace internal {
// FormatTime writes t as RFC 3339 with milliseconds at the given offset
// from UTC in seconds: "2026-12-15T21:39:21.123Z", "...123+01:00".
std::string FormatTime(WallTime t, int utc_offset_seconds);
// AppendValue appends a value as the text form writes it (quoted when
// needed).
void AppendValue(std::string& out, std::string_view text);
// NeedsQuoting reports whether a text must be quoted in the text form.
bool NeedsQuoting(std::string_view text);
// FormatFloat writes a double in the shortest form that reads back exactly,
// with an exponent from 1e+06 up and below 1e-04: "1.5", "123456",
// "1e+06", "1e-05", "NaN", "+Inf".
std::string FormatFloat(double d);
}  // namespace internal

}  // namespace voxharbor::base
