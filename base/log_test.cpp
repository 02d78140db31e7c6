/*
 * Drives records through real loggers and handlers and compares the text that comes out. Checks of
 * exact text use CaptureHandler, whose Lines leave out the time; checks of finished output use a
 * small in-memory Writer behind a TextHandler and match the time by pattern or search past it.
 * Time formatting and level names are tested by direct calls. One test replaces the process-wide
 * default logger and has to put the old one back, while the others that log build their own.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace voxharbor::base {
namespace {

using namespace std::chrono_literals;

// lineWriter collects the lines a TextHandler writes.
class lineWriter final : public Writer {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lk(mu_);
    lines_.emplace_back(line);
  }
  // Returns a copy made under the lock, so a test can inspect it without holding the mutex.
  std::vector<std::string> lines() const {
    std::lock_guard lk(mu_);
    return lines_;
  }

 private:
  // Mutable so that the const lines() can lock it.
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// captured logs one record with one attribute and returns its text form
// without the time.
std::string captured(Value v) {
  // The default minimum is debug, so the info record is kept. at(0) throws if nothing was
  // captured, which fails the test instead of reading past the end.
  auto h = std::make_shared<CaptureHandler>();
  Logger(h).Info("m", {{"k", std::move(v)}});
  return h->Lines().at(0);
}

TEST(Log, ValueTextForm) {
  const Error err = NewError("dial: connection refused");
  const Error plain = NewError("closed");
  struct Case {
    std::string name;
    Value value;
    std::string want;  // after "level=INFO msg=m k="
  };
  // The float rows sit on both sides of the switch to an exponent: 100000.0 (exponent 5) and
  // 0.0001 (-4) are still fixed, 1e6 (6) and 0.00001 (-5) are not. The byte 0xff can never occur
  // in UTF-8, so that row takes the decoding-error path.
  const std::vector<Case> cases = {
      {"plain word", "chat.example.org:443", "chat.example.org:443"},
      {"empty", "", "\"\""},
      {"blank", "a b", "\"a b\""},
      {"equals", "a=b", "\"a=b\""},
      {"quote", "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"backslash alone", "a\\b", "a\\b"},
      {"tab", "a\tb", "\"a\\tb\""},
      {"newline", "line\n", "\"line\\n\""},
      {"letters beyond ASCII", "Grüße", "Grüße"},
      {"no-break space", "a\u00a0b", "\"a\\u00a0b\""},
      {"zero-width space", "a\u200bb", "\"a\\u200bb\""},
      {"invalid UTF-8", "a\xff", "\"a\\xff\""},
      {"int", -42, "-42"},
      {"uint64 max", std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
      {"size_t", size_t(7), "7"},
      {"bool true", true, "true"},
      {"bool false", false, "false"},
      {"float", 1.5, "1.5"},
      {"float integral", 100000.0, "100000"},
      {"float large", 1e6, "1e+06"},
      {"float larger", 1234567.0, "1.234567e+06"},
      {"float small", 0.0001, "0.0001"},
      {"float smaller", 0.00001, "1e-05"},
      {"float zero", 0.0, "0"},
      {"float nan", std::nan(""), "NaN"},
      {"float inf", std::numeric_limits<double>::infinity(), "+Inf"},
      {"float -inf", -std::numeric_limits<double>::infinity(), "-Inf"},
      {"duration", 1500ms, "1.5s"},
      {"duration ms", 250ms, "250ms"},
      {"duration minute", 60s, "1m0s"},
      {"error", err, "\"dial: connection refused\""},
      {"error one word", plain, "closed"},
      {"no error", Error(), "<nil>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(captured(c.value), "level=INFO msg=m k=" + c.want);
  }
}

TEST(Log, MessageAndKeysQuotedWhenNeeded) {
  auto h = std::make_shared<CaptureHandler>();
  Logger log(h);
  // The blanks force the quotes here; the colon, semicolon, parentheses and question mark alone
  // would not.
  log.Warn("shutdown: background work still busy (event emitter blocked?); not waiting");
  // Keys follow the quoting rule of values, so a blank or an empty key is quoted while the message
  // x stays bare.
  log.Error("x", {{"odd key", 1}, {"", 2}});
  log.Debug("webview");
  EXPECT_EQ(h->Lines(),
            (std::vector<std::string>{
                "level=WARN msg=\"shutdown: background work still busy (event emitter "
                "blocked?); not waiting\"",
                "level=ERROR msg=x \"odd key\"=1 \"\"=2",
                "level=DEBUG msg=webview",
            }));
}

TEST(Log, FormatTime) {
  // 2026-12-15T21:39:21.123456Z
  const WallTime t = WallTime(std::chrono::seconds(1797370761)) + 123456us;
  struct Case {
    int offset;
    std::string want;
  };
  // The third row is -19800 seconds: 21:39 less 5:30 is 16:09. It also checks that the minus sign
  // appears once, ahead of the hours.
  const std::vector<Case> cases = {
      {0, "2026-12-15T21:39:21.123Z"},
      {3600, "2026-12-15T22:39:21.123+01:00"},
      {-(5 * 3600 + 30 * 60), "2026-12-15T16:09:21.123-05:30"},
      {3 * 3600, "2026-12-16T00:39:21.123+03:00"},  // date rolls over
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(internal::FormatTime(t, c.offset), c.want);
  }
  // Truncated, not rounded.
  EXPECT_EQ(internal::FormatTime(WallTime(std::chrono::seconds(1797370761)) + 999999us, 0),
            "2026-12-15T21:39:21.999Z");
}

TEST(Log, TextHandlerWritesWholeLines) {
  auto out = std::make_shared<lineWriter>();
  auto h = std::make_shared<TextHandler>(out, Level::kInfo);
  Logger log(h);
  log.Info("connect failed on this computer, retrying",
           {{"addr", "127.0.0.1:443"}, {"attempt", 1}, {"err", NewError("connect: EADDRINUSE")}});
  auto lines = out->lines();
  // ASSERT stops the test here, so lines[0] is never read from an empty vector.
  ASSERT_EQ(lines.size(), 1u);
  // The time is matched by shape only, since it depends on the clock and zone of the machine: "Z"
  // at offset zero, otherwise a signed offset. regex_match must cover the whole line, so the final
  // line feed is checked too.
  const std::regex want(
      R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) level=INFO )"
      R"(msg="connect failed on this computer, retrying" addr=127\.0\.0\.1:443 attempt=1 )"
      R"(err="connect: EADDRINUSE"\n)");
  EXPECT_TRUE(std::regex_match(lines[0], want)) << lines[0];
}

TEST(Log, MinimumLevel) {
  auto out = std::make_shared<lineWriter>();
  auto h = std::make_shared<TextHandler>(out, Level::kInfo);
  Logger log(h);
  EXPECT_FALSE(log.Enabled(Level::kDebug));
  EXPECT_TRUE(log.Enabled(Level::kInfo));
  log.Debug("hidden");
  log.Info("shown");
  // The Logger shares this handler, so the new minimum applies to its next call. Of the five
  // messages logged, three pass.
  h->SetLevel(Level::kDebug);
  log.Debug("now shown");
  h->SetLevel(Level::kError);
  log.Warn("hidden again");
  log.Error("error shown");
  auto lines = out->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("level=INFO msg=shown"), std::string::npos);
  EXPECT_NE(lines[1].find("level=DEBUG msg=\"now shown\""), std::string::npos);
  EXPECT_NE(lines[2].find("level=ERROR msg=\"error shown\""), std::string::npos);
}

TEST(Log, ChildLoggersPutTheirAttributesFirst) {
  auto out = std::make_shared<lineWriter>();
  Logger log(std::make_shared<TextHandler>(out, Level::kDebug));
  // Each With formats its attribute onto a copy of the prefix, giving " server=a.example
  // session=7"; the parent's own prefix stays empty.
  Logger child = log.With({{"server", "a.example"}}).With({{"session", 7}});
  child.Info("joined", {{"channel", 3}});
  log.Info("parent untouched");
  auto lines = out->lines();
  ASSERT_EQ(lines.size(), 2u);
  // The line feed in the searched text proves that nothing follows the last attribute.
  EXPECT_NE(lines[0].find(" msg=joined server=a.example session=7 channel=3\n"),
            std::string::npos)
      << lines[0];
  // The line ends right after the message, so no child attribute has leaked into the parent.
  EXPECT_NE(lines[1].find(" msg=\"parent untouched\"\n"), std::string::npos) << lines[1];

  // The same through a capture handler and through the default wrapper.
  auto cap = std::make_shared<CaptureHandler>();
  // The child handler is gone after this statement, but it wrote to the store it shares with cap.
  Logger(cap).With({{"a", 1}}).Info("m", {{"b", 2}});
  EXPECT_EQ(cap->Lines(), std::vector<std::string>{"level=INFO msg=m a=1 b=2"});
}

// passHandler has no WithAttrs of its own, so the default wrapper serves.
class passHandler final : public Handler {
 public:
  explicit passHandler(std::shared_ptr<Handler> inner) : inner_(std::move(inner)) {}
  bool Enabled(Level level) const override { return inner_->Enabled(level); }
  void Handle(const Record& r) override { inner_->Handle(r); }

 private:
  std::shared_ptr<Handler> inner_;
};

TEST(Log, DefaultWithAttrsWrapsTheHandler) {
  auto cap = std::make_shared<CaptureHandler>(Level::kInfo);
  Logger log(std::make_shared<passHandler>(cap));
  // The first With wraps passHandler; the second makes a new wrapper around the same passHandler,
  // holding x and y in that order.
  Logger child = log.With({{"x", "1"}}).With({{"y", "2"}});
  // Enabled is passed from the wrapper through passHandler to cap, whose info minimum rejects this
  // record.
  child.Debug("filtered");
  child.Info("m", {{"z", "3"}});
  EXPECT_EQ(cap->Lines(), std::vector<std::string>{"level=INFO msg=m x=1 y=2 z=3"});
}

TEST(Log, CaptureHandlerHelpers) {
  auto cap = std::make_shared<CaptureHandler>(Level::kInfo);
  Logger log(cap);
  log.Debug("below minimum");
  log.Info("a");
  log.Warn("a", {{"n", 2}});
  // Count looks at the message alone, so the info and the warning record both match.
  EXPECT_EQ(cap->Count("a"), 2u);
  EXPECT_EQ(cap->Count("below minimum"), 0u);
  auto records = cap->Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].level, Level::kWarn);
  ASSERT_EQ(records[1].attrs.size(), 1u);
  EXPECT_EQ(records[1].attrs[0].key, "n");
  // The int 2 was stored as int64_t; asking std::get for another alternative would throw.
  EXPECT_EQ(std::get<int64_t>(records[1].attrs[0].value.get()), 2);
  cap->Clear();
  EXPECT_TRUE(cap->Records().empty());
}

TEST(Log, EmptyLoggerDiscards) {
  Logger log;
  EXPECT_FALSE(log.Enabled(Level::kError));
  log.Error("nothing happens");
  // With on an empty logger gives another empty logger, so the chained call must be harmless as
  // well.
  log.With({{"a", 1}}).Info("still nothing");
}

TEST(Log, DefaultLoggerIsReplaceable) {
  // Kept so that the default can be restored below; otherwise later tests in this process would
  // log into cap.
  Logger old = DefaultLogger();
  ASSERT_TRUE(old.handler());
  auto cap = std::make_shared<CaptureHandler>();
  SetDefaultLogger(Logger(cap));
  DefaultLogger().Info("via default");
  SetDefaultLogger(old);
  // Checked after restoring, so a failed expectation cannot leave the replacement in place.
  EXPECT_EQ(cap->Count("via default"), 1u);
}

TEST(Log, ConcurrentLoggingKeepsLinesWhole) {
  auto out = std::make_shared<lineWriter>();
  Logger log(std::make_shared<TextHandler>(out));
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++) {
    // t is captured by value because the loop goes on changing it; log is captured by reference
    // and outlives the threads, which are joined below.
    ts.emplace_back([&, t] {
      for (int i = 0; i < 100; i++) log.Info("tick", {{"t", t}, {"i", i}});
    });
  }
  for (auto& t : ts) t.join();
  auto lines = out->lines();
  // Four threads with 100 records each.
  ASSERT_EQ(lines.size(), 400u);
  for (const auto& l : lines) {
    ASSERT_EQ(l.back(), '\n');
    // find returns the first line feed; being the last character, it is the only one, so no two
    // records were merged.
    ASSERT_EQ(l.find('\n'), l.size() - 1);
  }
}

TEST(Log, LevelNames) {
  EXPECT_EQ(LevelName(Level::kDebug), "DEBUG");
  EXPECT_EQ(LevelName(Level::kInfo), "INFO");
  EXPECT_EQ(LevelName(Level::kWarn), "WARN");
  EXPECT_EQ(LevelName(Level::kError), "ERROR");
}

}  // namespace
}  // namespace voxharbor::base
