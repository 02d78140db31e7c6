/*
 * Drives Shell without GTK: a fake application pointer opens the gate in Emit, the EventPump's
 * queue shows what the page would get, and two counters show what the UI task has handled. No core
 * or tray is set, so DesktopNotify and UpdateTray count the item and return. The task runs on its
 * own, so results are awaited with eventually, and each Shell test ends with Shutdown because the
 * task holds a pointer to the shell. Other cases read a TrayView from a JSON tree and from its
 * text.
 */
#include "client/shell/shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client/shell/event_pump.h"
#include "client/shell/tray_view.h"

namespace voxharbor::shell {
namespace {

using base::json::Json;
using namespace std::chrono_literals;

// A stand-in application pointer: Emit only asks whether one exists.
GtkApplication* fakeApp() { return reinterpret_cast<GtkApplication*>(0x1); }

template <class F>
bool eventually(F f) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last try catches a condition that came true during the final sleep.
  return f();
}

TEST(Shell, DropsEverythingBeforeTheApplication) {
  auto shell = Shell::New(base::Logger());
  auto pump = std::make_shared<EventPump>(base::Logger());
  shell->SetPump(pump);
  shell->Emit("state", Json{{"self", Json::object()}});
  EXPECT_EQ(pump->Queue().Size(), 0u);
  shell->Shutdown();
}

TEST(Shell, BurstsWhileTheUITaskIsBusy) {
  auto shell = Shell::New(base::Logger());
  auto pump = std::make_shared<EventPump>(base::Logger());
  shell->SetPump(pump);
  shell->SetApp(fakeApp());
  // The task must be held before the burst; otherwise it would take items between the pushes and
  // the counts below would vary.
  shell->PauseUITask(true);
  for (int i = 0; i < 50; ++i) {
    shell->Emit("state", Json{{"rev", i}, {"self", {{"muted", i == 49}}}});
  }
  // notes_ holds 16 of the 20 notices and drops four, while the page keeps all 20 plus one merged
  // state, 21 in all.
  for (int i = 0; i < 20; ++i) shell->Emit("notify", Json{{"kind", "dm"}, {"code", "dm"}});
  // The page gets every notice; coalesced states stay in order around them.
  EXPECT_EQ(pump->Queue().Size(), 21u);
  shell->PauseUITask(false);
  ASSERT_TRUE(eventually([&] { return shell->NoticesJudged() == 16; }));
  ASSERT_TRUE(eventually([&] { return shell->TrayUpdates() == 1; }));
  // Gives a surplus item time to show up, which the waits above would miss.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(shell->NoticesJudged(), 16u);
  EXPECT_EQ(shell->TrayUpdates(), 1u);
  shell->Shutdown();
  shell->Shutdown();  // a second shutdown closes nothing twice
  EXPECT_TRUE(shell->Quitting());
}

TEST(TrayView, FromSnapshots) {
  struct Row {
    Json state;
    bool hasSelf, muted, deaf;
    std::string tip;
  };
  // The server name joins the tooltip only while connected; reconnecting gives the bare name. An
  // empty self object still counts as present, with both flags false.
  const Row rows[] = {
      {Json{{"self", {{"muted", true}, {"deaf", false}}}}, true, true, false, "voxharbor"},
      {Json{{"self", {{"muted", false}, {"deaf", true}}},
            {"conn", {{"status", "connected"}}},
            {"server", {{"name", "Lobby"}}}},
       true, false, true, "voxharbor \xE2\x80\x93 Lobby"},
      {Json{{"self", Json::object()}, {"conn", {{"status", "reconnecting"}}}, {"server", {{"name", "Lobby"}}}},
       true, false, false, "voxharbor"},
      {Json{{"conn", {{"status", "disconnected"}}}}, false, false, false, "voxharbor"},
  };
  for (const Row& r : rows) {
    // The tree and its text read alike.
    for (const TrayView& v : {TrayViewOf(r.state), TrayViewOfText(base::json::Dump(r.state))}) {
      EXPECT_EQ(v.hasSelf, r.hasSelf) << r.state.dump();
      EXPECT_EQ(v.muted, r.muted) << r.state.dump();
      EXPECT_EQ(v.deaf, r.deaf) << r.state.dump();
      EXPECT_EQ(v.tooltip, r.tip) << r.state.dump();
    }
  }
}

// coreSnapshotText: the text of a connected snapshot as the core writes it,
// with channels and users.
std::string coreSnapshotText() {
  core::State st;
  st.Conn.Status = core::kStatusConnected;
  st.Server = proto::ServerInfo{};
  st.Server->Name = "Squad <HQ>";
  st.Self.Muted = true;
  for (uint32_t i = 1; i <= 200; ++i) {
    proto::Channel c;
    c.ID = i;
    c.Name = "Room " + std::to_string(i);
    st.Channels.push_back(c);
    core::UserView u;
    u.user.Session = i;
    u.user.Nick = "user " + std::to_string(i);
    st.Users.push_back(u);
  }
  return base::json::Marshal(st).value();
}

TEST(TrayView, ReadsOnlyTheHeadOfTheSnapshotText) {
  const std::string text = coreSnapshotText();
  const TrayView v = TrayViewOfText(text);
  EXPECT_TRUE(v.hasSelf);
  EXPECT_TRUE(v.muted);
  EXPECT_FALSE(v.deaf);
  EXPECT_EQ(v.tooltip, "voxharbor \xE2\x80\x93 Squad <HQ>");
  // The lists are never read: text cut inside them gives the same view.
  const std::string cut = text.substr(0, text.find("\"channels\"") + 40);
  // The cut text is no longer valid JSON, so a full parse would fail. The view depends on conn,
  // server and self being written before the lists.
  const TrayView head = TrayViewOfText(cut);
  EXPECT_TRUE(head.hasSelf && head.muted);
  EXPECT_EQ(head.tooltip, v.tooltip);
  EXPECT_FALSE(TrayViewOfText("not json").hasSelf);
}

TEST(Shell, EmitJSONHandsTheTextToThePageAndTheTray) {
  auto shell = Shell::New(base::Logger());
  auto pump = std::make_shared<EventPump>(base::Logger());
  shell->SetPump(pump);
  shell->SetApp(fakeApp());
  const std::string text = coreSnapshotText();
  shell->EmitJSON("state", text);
  shell->EmitJSON("notify", R"({"kind":"dm","code":"dm"})");
  EXPECT_EQ(pump->Queue().Size(), 2u);
  // 25 is the length of the notify text; event names are not counted.
  EXPECT_EQ(pump->Queue().Bytes(), text.size() + 25);  // both texts as they are
  ASSERT_TRUE(eventually([&] { return shell->TrayUpdates() == 1; }));
  ASSERT_TRUE(eventually([&] { return shell->NoticesJudged() == 1; }));
  shell->Shutdown();
}

}  // namespace
}  // namespace voxharbor::shell
