/*
 * Checks the event sender's two promises against a small recording emitter: an exception from the
 * emitter ends in one log line instead of reaching the caller, and nothing is passed on after
 * closing. Both tests send through the tree path and the text path, then compare the names that
 * arrived, in order, with the expected list.
 */
#include "client/core/event_sender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/core/config/records_json.h"

namespace voxharbor::core {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// RecordingEmitter keeps the names of the events it got; an event named
// "fault" makes it run `fault` instead.
class RecordingEmitter final : public Emitter {
 public:
  explicit RecordingEmitter(std::function<void()> fault = {}) : fault_(std::move(fault)) {}
  void Emit(const std::string& event, const base::json::Json&) override { got(event); }
  void EmitJSON(const std::string& event, const std::string&) override { got(event); }
  std::vector<std::string> Events() const {
    std::lock_guard lk(mu_);
    return events_;
  }

 private:
  void got(const std::string& event) {
    // The fault throws before the push, so an event that failed leaves no name in the list.
    if (event == "fault" && fault_) fault_();
    std::lock_guard lk(mu_);
    events_.push_back(event);
  }
  std::function<void()> fault_;
  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

TEST(EventSender, WhatTheEmitterThrowsIsLoggedAndGoesNoFurther) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    const char* line;  // what the log line holds
  };
  // The second case throws an int, which only the sender's catch-all handler takes; that line has
  // no error text, so the event's name is what can be checked.
  const Case cases[] = {
      {"std::exception", [] { throw std::runtime_error("pipe gone"); }, "err=\"pipe gone\""},
      {"anything else", [] { throw 7; }, "event=fault"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto logs = std::make_shared<base::CaptureHandler>();
    auto emitter = std::make_shared<RecordingEmitter>(c.fault);
    EventSender events(emitter, base::Logger(logs));
    events.Emit("fault", base::json::Json());
    events.EmitText("fault", "{}");
    events.Emit("after", base::json::Json());
    EXPECT_THAT(emitter->Events(), ElementsAre("after"));
    // Emit and EmitText log one line each, hence two. The check is an ASSERT because front() below
    // needs a line to exist.
    ASSERT_EQ(logs->Count("emit failed"), 2u);
    EXPECT_THAT(logs->Lines().front(), HasSubstr(c.line));
  }
}

TEST(EventSender, NothingLeavesOnceClosed) {
  auto emitter = std::make_shared<RecordingEmitter>();
  EventSender events(emitter, base::Logger());
  auto sendAll = [&] {
    events.Emit("tree", base::json::Json());
    events.EmitText("text", "{}");
    events.EmitValue("value", Notification{});
    events.Notify(Notification{});
  };
  sendAll();
  EXPECT_FALSE(events.Closed());
  events.Close();
  EXPECT_TRUE(events.Closed());
  sendAll();
  // Four names, not eight: the second sendAll added nothing.
  EXPECT_THAT(emitter->Events(), ElementsAre("tree", "text", "value", "notify"));
}

}  // namespace
}  // namespace voxharbor::core
