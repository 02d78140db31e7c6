#include "client/audio/config_cell.h"

#include <gtest/gtest.h>

namespace voxharbor::audio {
namespace {

TEST(ConfigCell, ReplacedRecordsWaitForRunningReaders) {
  std::atomic<std::uint64_t> pull{0}, frame{0};
  configCell cell(pull, frame, DefaultConfig());
  Config c = DefaultConfig();
  c.Bitrate = 20000;
  EXPECT_EQ(cell.publish(c).Bitrate, 48000);  // no reader: freed at once
  EXPECT_EQ(cell.retiredCount(), 0u);

  pull = 1;  // a pull holds the record
  c.Bitrate = 30000;
  cell.publish(c);
  frame = 3;  // and a capture frame
  c.Bitrate = 40000;
  cell.publish(c);
  EXPECT_EQ(cell.retiredCount(), 2u);
  pull = 2;  // the pull ended; the frame still runs
  c.Bitrate = 50000;
  cell.publish(c);
  EXPECT_EQ(cell.retiredCount(), 2u);  // the second (frame odd) and the third
  frame = 4;
  c.Bitrate = 60000;
  cell.publish(c);
  EXPECT_EQ(cell.retiredCount(), 0u);
  EXPECT_EQ(cell.current().Bitrate, 60000);
  EXPECT_EQ(cell.copy().Bitrate, 60000);
}

}  // namespace
}  // namespace voxharbor::audio
