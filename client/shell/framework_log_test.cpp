/*
 * Sends the same four records through the filter into a capturing handler, once at info level and
 * once at debug, and compares the lines that come out.
 */
#include "client/shell/framework_log.h"

#include <gtest/gtest.h>

namespace voxharbor::shell {
namespace {

TEST(FrameworkLogFilter, RemovesArgumentsAndDemotesChatter) {
  for (base::Level level : {base::Level::kInfo, base::Level::kDebug}) {
    auto capture = std::make_shared<base::CaptureHandler>(level);
    base::Logger fw(std::make_shared<FrameworkLogFilter>(capture));
    fw.Info("Binding call complete", {{"op", "ImportIdentity"},
                                      {"args", "voxharbor-id1:secret"},
                                      {"duration", "1ms"},
                                      {"result", "x"}});
    fw.Error("Binding call failed: Bound method returned an error", {{"op", "Connect"}});
    fw.Info("[AssetFileServerFS] serving /index.html");
    fw.Warn("GLib-GIO: something");
    std::vector<std::string> lines = capture->Lines();
    if (level == base::Level::kInfo) {
      // At info level the failed call and the asset record are demoted below the threshold and
      // dropped, which leaves the completed call and the warning.
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0], "level=INFO msg=\"Binding call complete\" op=ImportIdentity duration=1ms");
      EXPECT_EQ(lines[1], "level=WARN msg=\"GLib-GIO: something\"");
    } else {
      // At debug level all four arrive, in the order logged, and the two demoted ones carry DEBUG
      // as their level.
      ASSERT_EQ(lines.size(), 4u);
      EXPECT_EQ(lines[1], "level=DEBUG msg=\"Binding call failed: Bound method returned an error\" op=Connect");
      EXPECT_EQ(lines[2], "level=DEBUG msg=\"[AssetFileServerFS] serving /index.html\"");
    }
    // Checked at both levels, as a lower threshold must not bring the arguments back.
    for (const std::string& l : lines) EXPECT_EQ(l.find("secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace voxharbor::shell
