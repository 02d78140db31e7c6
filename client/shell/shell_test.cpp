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
  shell->PauseUITask(true);
  for (int i = 0; i < 50; ++i) {
    shell->Emit("state", Json{{"rev", i}, {"self", {{"muted", i == 49}}}});
  }
  for (int i = 0; i < 20; ++i) shell->Emit("notify", Json{{"kind", "dm"}, {"code", "dm"}});
  // The page gets every notice; coalesced states stay in order around them.
  EXPECT_EQ(pump->Queue().Size(), 21u);
  shell->PauseUITask(false);
  ASSERT_TRUE(eventually([&] { return shell->NoticesJudged() == 16; }));
  ASSERT_TRUE(eventually([&] { return shell->TrayUpdates() == 1; }));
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
    TrayView v = TrayViewOf(r.state);
    EXPECT_EQ(v.hasSelf, r.hasSelf) << r.state.dump();
    EXPECT_EQ(v.muted, r.muted) << r.state.dump();
    EXPECT_EQ(v.deaf, r.deaf) << r.state.dump();
    EXPECT_EQ(v.tooltip, r.tip) << r.state.dump();
  }
}

}  // namespace
}  // namespace voxharbor::shell
