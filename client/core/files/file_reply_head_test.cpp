/*
 * Feeds header lines to ReplyHead as a transfer would and checks the status, the fields, the end
 * mark and the parsed length, including heads that follow one another and malformed values.
 */
#include "client/core/files/file_reply_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace voxharbor::core {
namespace {

ReplyHead read(const std::vector<std::string>& lines) {
  ReplyHead h;
  for (const std::string& l : lines) h.AddLine(l);
  return h;
}

TEST(ReplyHead, StatusFieldsAndEnd) {
  ReplyHead h = read({"HTTP/1.1 200 OK\r\n", "Content-Type:  text/plain \r\n",
                      "content-length: 12\r\n", "X-Empty:\r\n", "no colon here\r\n", "\r\n"});
  EXPECT_EQ(h.status, 200);
  EXPECT_TRUE(h.done);
  EXPECT_EQ(h.Header("content-type"), "text/plain");
  // An empty value and an absent field both read as "", so the count of fields below is what shows
  // that X-Empty was stored and the line without a colon was not.
  EXPECT_EQ(h.Header("X-EMPTY"), "");
  EXPECT_EQ(h.ContentLength(), 12);
  EXPECT_EQ(h.headers.size(), 3u);
}

TEST(ReplyHead, InterimRepliesAreReplacedByTheFinalOne) {
  ReplyHead h = read({"HTTP/1.1 100 Continue\r\n", "X-Interim: 1\r\n", "\r\n"});
  EXPECT_FALSE(h.done);
  // This status line has no reason phrase, only the space after the code.
  h.AddLine("HTTP/2 404 \r\n");
  h.AddLine("\r\n");
  EXPECT_TRUE(h.done);
  EXPECT_EQ(h.status, 404);
  EXPECT_EQ(h.Header("X-Interim"), "");
}

TEST(ReplyHead, OddStatusLinesAndLengths) {
  struct Case {
    std::string status;
    int want;
  };
  const Case statuses[] = {{"HTTP/1.1 2000 Long\r\n", 200}, {"HTTP/1.1 20\r\n", 20},
                           {"HTTP/1.1\r\n", 0},           {"HTTP/1.1 abc\r\n", 0}};
  for (const Case& c : statuses) EXPECT_EQ(read({c.status}).status, c.want) << c.status;

  struct Length {
    std::string value;
    int64_t want;
  };
  // The 19-digit value would still fit in int64_t; it is refused by the digit limit alone.
  const Length lengths[] = {{"0", 0},   {"123456789012345678", 123456789012345678},
                            {"", -1},   {"1234567890123456789", -1},
                            {"-1", -1}, {"12 34", -1},
                            {"+5", -1}};
  for (const Length& l : lengths) {
    // No empty line is fed here: ContentLength reads the fields gathered so far and does not
    // depend on done.
    EXPECT_EQ(read({"HTTP/1.1 200 OK\r\n", "Content-Length: " + l.value + "\r\n"}).ContentLength(), l.want)
        << l.value;
  }
  EXPECT_EQ(read({"HTTP/1.1 200 OK\r\n"}).ContentLength(), -1);
}

}  // namespace
}  // namespace voxharbor::core
