// What the window does when the user leaves it alone, on a real window
// under Xvfb: the heap is trimmed once painting stops (and not while it
// goes on), and carets stop blinking after the desktop's timeout until the
// next input, following the desktop's own setting.
#include <gtk/gtk.h>

#include "client/shell/caret_blink.h"
#include "client/shell/heap_trim.h"
#include "tests/shell/gui_fixture.h"

namespace voxharbor::shell {
namespace {

using namespace std::chrono_literals;
using testing::PumpFor;
using testing::PumpUntil;

class IdleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& env = testing::GuiEnvironment::Get();
    if (!env.ok()) GTEST_FAIL() << env.why();
    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window_, 300, 200);
    label_ = gtk_label_new("idle");
    gtk_window_set_child(window_, label_);
  }
  void TearDown() override {
    gtk_window_destroy(window_);
    PumpFor(50ms);
  }
  // Repaints the window every 20 ms for d.
  void PaintFor(std::chrono::milliseconds d) {
    auto until = std::chrono::steady_clock::now() + d;
    int n = 0;
    while (std::chrono::steady_clock::now() < until) {
      gtk_label_set_text(GTK_LABEL(label_), std::to_string(++n).c_str());
      PumpFor(20ms);
    }
  }
  GtkWindow* window_ = nullptr;
  GtkWidget* label_ = nullptr;
};

TEST_F(IdleTest, HeapIsTrimmedOnceAfterEachBurstOfFrames) {
  int trims = 0;
  TrimHeapWhenQuiet(window_, 150ms, [&] { trims++; });
  gtk_window_present(window_);
  ASSERT_TRUE(PumpUntil([&] { return trims == 1; }, 5s)) << "no trim after the first frames";
  PumpFor(400ms);
  EXPECT_EQ(trims, 1) << "trimmed again without a frame";

  PaintFor(600ms);  // frames 20 ms apart: never quiet for 150 ms
  EXPECT_EQ(trims, 1) << "trimmed while the window kept painting";
  ASSERT_TRUE(PumpUntil([&] { return trims == 2; }, 5s)) << "no trim after the burst";
}

TEST_F(IdleTest, TheHeapTrimDefaultRunsOnTheRealHeap) {
  TrimHeapWhenQuiet(window_, 50ms);  // malloc_trim itself
  gtk_window_present(window_);
  PaintFor(100ms);
  PumpFor(200ms);
  SUCCEED();
}

bool settingBlinks() {
  gboolean on = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-cursor-blink", &on, nullptr);
  return on;
}

void desktopSets(bool blink, int timeoutSeconds) {
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", blink, "gtk-cursor-blink-timeout",
               timeoutSeconds, nullptr);
}

TEST_F(IdleTest, CaretsStopBlinkingAfterTheDesktopsTimeoutUntilTheNextInput) {
  desktopSets(true, 1);
  auto* blink = CaretBlinkTimeout::Attach(window_);
  gtk_window_present(window_);
  EXPECT_TRUE(blink->Blinking());
  PumpFor(600ms);
  blink->Input();  // restarts the second
  PumpFor(600ms);
  EXPECT_TRUE(settingBlinks()) << "stopped before a second without input";
  ASSERT_TRUE(PumpUntil([&] { return !settingBlinks(); }, 3s)) << "still blinking";
  EXPECT_FALSE(blink->Blinking());

  blink->Input();
  EXPECT_TRUE(settingBlinks());
  EXPECT_TRUE(blink->Blinking());
  ASSERT_TRUE(PumpUntil([&] { return !settingBlinks(); }, 3s)) << "did not stop again";
}

TEST_F(IdleTest, CaretBlinkFollowsTheDesktopsSetting) {
  desktopSets(false, 1);
  auto* blink = CaretBlinkTimeout::Attach(window_);
  gtk_window_present(window_);
  blink->Input();
  EXPECT_FALSE(settingBlinks()) << "turned blinking on against the desktop";
  EXPECT_FALSE(blink->Blinking());

  desktopSets(true, 1);  // the desktop turns it on: it blinks, then stops
  EXPECT_TRUE(blink->Blinking());
  ASSERT_TRUE(PumpUntil([&] { return !settingBlinks(); }, 3s));
  desktopSets(false, 1);  // and off while stopped: input leaves it off
  blink->Input();
  EXPECT_FALSE(settingBlinks());
}

TEST_F(IdleTest, ANeverEndingTimeoutKeepsBlinking) {
  desktopSets(true, G_MAXINT);
  CaretBlinkTimeout::Attach(window_);
  gtk_window_present(window_);
  PumpFor(300ms);
  EXPECT_TRUE(settingBlinks());
}

}  // namespace
}  // namespace voxharbor::shell
