/*
 * Drives HotkeyActions with hand-made events and compares the exact calls that come out. One fake
 * stands in for both the targets and the engine's keys and writes to a single list, so the order
 * between slot lookups and whisper calls is checked too. Tests change its engine flag and slots
 * between events to imitate an engine that stops or settings that are edited while a key is held.
 * whisperIndex is tested on its own with a plain list.
 */
#include "client/core/hotkeys/hotkey_actions.h"

#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace voxharbor::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// recordingTargets writes every call into one list, in order.
class recordingTargets final : public HotkeyTargets, public TalkKeys,
                               public std::enable_shared_from_this<recordingTargets> {
 public:
  std::shared_ptr<TalkKeys> talk() override {
    if (!engine) return nullptr;
    // Shares ownership of the whole fake while pointing at its TalkKeys base. shared_from_this
    // needs an object already owned by a shared_ptr, which is why the fixture uses make_shared.
    return std::shared_ptr<TalkKeys>(shared_from_this(), static_cast<TalkKeys*>(this));
  }
  std::optional<int> whisperSlot(const std::string& id) override {
    // Logged before the lookup, so a press that finds no slot still leaves a trace.
    calls.push_back("slot " + id);
    auto it = slots.find(id);
    return it == slots.end() ? std::nullopt : std::optional<int>(it->second);
  }
  void toggleMute() override { calls.push_back("mute"); }
  void toggleDeafen() override { calls.push_back("deafen"); }
  void toggleAway() override { calls.push_back("away"); }
  void stopScreenShares() override { calls.push_back("screen stop"); }
  void SetPTT(bool down) override { calls.push_back(down ? "ptt on" : "ptt off"); }
  void SetWhisper(bool on, std::uint8_t slot) override {
    calls.push_back(std::string(on ? "whisper on " : "whisper off ") + std::to_string(slot));
  }

  bool engine = true;
  std::map<std::string, int> slots;
  std::vector<std::string> calls;
};

HotkeyEvent Down(std::string a) { return {std::move(a), true}; }
HotkeyEvent Up(std::string a) { return {std::move(a), false}; }

class HotkeyActionsTest : public ::testing::Test {
 protected:
  // Declared before actions, which keeps a reference to it: members are destroyed in reverse
  // order, so the fake outlives its user.
  std::shared_ptr<recordingTargets> t = std::make_shared<recordingTargets>();
  HotkeyActions actions{*t};
};

TEST_F(HotkeyActionsTest, PushToTalkPassesPressAndRelease) {
  actions.On(Down("ptt"));
  actions.On(Up("ptt"));
  EXPECT_THAT(t->calls, ElementsAre("ptt on", "ptt off"));
  t->calls.clear();
  t->engine = false;  // no engine: nothing happens, nothing is remembered
  actions.On(Down("ptt"));
  actions.On(Up("ptt"));
  EXPECT_THAT(t->calls, IsEmpty());
}

TEST_F(HotkeyActionsTest, TogglesActOnThePressOnly) {
  struct Case {
    const char* action;
    const char* call;
  } cases[] = {
      {"mute", "mute"}, {"deafen", "deafen"}, {"away", "away"}, {"screen_stop", "screen stop"}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.action);
    t->calls.clear();
    actions.On(Down(tc.action));
    actions.On(Up(tc.action));
    EXPECT_THAT(t->calls, ElementsAre(tc.call));
  }
  t->calls.clear();
  // Near misses: an empty name, the whisper prefix without an id, a longer name, other letter case
  // and an added suffix. Names must match exactly.
  for (const char* a : {"", "whisper:", "pttx", "Mute", "screen_stop:1"}) actions.On(Down(a));
  EXPECT_THAT(t->calls, IsEmpty());
}

TEST_F(HotkeyActionsTest, WhisperUsesTheSlotOfThePress) {
  t->slots = {{"w1", 3}};
  actions.On(Down("whisper:w1"));
  t->slots = {{"w1", 5}};  // the settings changed while held
  actions.On(Up("whisper:w1"));
  // The release neither asks for the slot again nor sees the new 5; it ends the whisper on the
  // stored 3.
  EXPECT_THAT(t->calls, ElementsAre("slot w1", "whisper on 3", "whisper off 3"));
}

TEST_F(HotkeyActionsTest, WhisperWithoutSlotOrEngineDoesNothing) {
  struct Case {
    const char* name;
    std::map<std::string, int> slots;
    bool engine;
  } cases[] = {
      {"no slot (another server, beyond the first 8)", {}, true},
      {"slot out of range", {{"w1", 8}}, true},
      {"no engine", {{"w1", 0}}, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    t->calls.clear();
    t->slots = tc.slots;
    t->engine = tc.engine;
    actions.On(Down("whisper:w1"));
    // The engine is back for the release, so a press wrongly remembered would show up as a whisper
    // call.
    t->engine = true;
    actions.On(Up("whisper:w1"));  // nothing was held
    EXPECT_THAT(t->calls, ElementsAre("slot w1"));
  }
}

TEST_F(HotkeyActionsTest, TwoHeldWhispers) {
  t->slots = {{"a", 1}, {"b", 2}};
  actions.On(Down("whisper:a"));
  actions.On(Down("whisper:b"));
  actions.On(Up("whisper:b"));  // a is still held: back to its list
  actions.On(Down("whisper:b"));
  actions.On(Up("whisper:a"));  // b is still held
  actions.On(Up("whisper:b"));
  // After a and b are pressed, held_ is a:1, b:2. Releasing b goes back to 1, and pressing it
  // again gives 2. Releasing a then leaves b:2 at the back, so "whisper on 2" is sent a second
  // time. Only the last release, which empties the list, sends "off".
  EXPECT_THAT(t->calls, ElementsAre("slot a", "whisper on 1", "slot b", "whisper on 2",
                                    "whisper on 1", "slot b", "whisper on 2", "whisper on 2",
                                    "whisper off 2"));
}

TEST_F(HotkeyActionsTest, WhisperReleasedWithoutEngineIsForgotten) {
  t->slots = {{"a", 1}};
  actions.On(Down("whisper:a"));
  t->engine = false;
  actions.On(Up("whisper:a"));
  t->engine = true;
  // The first release already dropped the entry although no engine could be told, so this one
  // finds nothing to end.
  actions.On(Up("whisper:a"));
  EXPECT_THAT(t->calls, ElementsAre("slot a", "whisper on 1"));
}

TEST(WhisperIndexTest, FirstOfTheFirstEightThatApplies) {
  std::vector<WhisperBinding> w(10);
  for (int i = 0; i < 10; i++) w[i].Id = "w" + std::to_string(i);
  w[1].Server = "other.example";
  // Entries 1 and 2 now share the id "w1". Entry 1 names a server and is refused by applies, so
  // the search must go on to 2 instead of stopping at the first equal id.
  w[2].Id = "w1";
  w[9].Id = "w9";
  auto applies = [](const WhisperBinding& b) { return b.Server.empty(); };
  EXPECT_EQ(whisperIndex(w, "w0", applies), 0);
  EXPECT_EQ(whisperIndex(w, "w1", applies), 2);  // the first one names another server
  EXPECT_EQ(whisperIndex(w, "w7", applies), 7);
  EXPECT_EQ(whisperIndex(w, "w8", applies), std::nullopt);  // beyond the first 8
  EXPECT_EQ(whisperIndex(w, "w9", applies), std::nullopt);
  EXPECT_EQ(whisperIndex(w, "nope", applies), std::nullopt);
  EXPECT_EQ(whisperIndex({}, "w0", applies), std::nullopt);
}

}  // namespace
}  // namespace voxharbor::core
