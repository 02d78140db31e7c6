/*
 * Checks error values, error replies, type sniffing and file name parsing against fixed inputs,
 * with no connection opened. Tables pair each input with the exact text or type wanted.
 */
#include "client/core/files/file_response.h"

#include <gtest/gtest.h>

#include "proto/messages.h"

namespace voxharbor::core {
namespace {

using namespace std::string_literals;

// base::Is must find the shared deadline error through the wrap, so that callers can test the kind
// of failure without comparing texts.
TEST(FileErrors, TextsAndKinds) {
  EXPECT_EQ(kErrFileNotFound.Message(), proto::Error("not_found", "file not found").Message());
  ASSERT_TRUE(base::As<proto::Error>(kErrFileNotFound));
  EXPECT_EQ(base::As<proto::Error>(kErrFileNotFound)->Code, "not_found");
  EXPECT_EQ(kErrFileTooBig.Message(), "file is larger than allowed or announced");
  EXPECT_EQ(ErrDownloadStalled().Message(), "download stalled: context deadline exceeded");
  EXPECT_TRUE(base::Is(ErrDownloadStalled(), base::kErrDeadlineExceeded));
}

// Only a body with a non-empty code becomes a proto::Error; HTML, a lone msg or an empty code
// falls back to the status phrase. 599 has none, so its text ends after the colon and blank.
TEST(HTTPError, ServerErrorOrReasonPhrase) {
  base::Error e = HTTPError(403, R"({"code":"forbidden","msg":"no uploads","retryAfterMs":5})");
  const auto* se = base::As<proto::Error>(e);
  ASSERT_TRUE(se);
  EXPECT_EQ(se->Code, "forbidden");
  EXPECT_EQ(se->Msg, "no uploads");
  EXPECT_EQ(se->RetryAfterMs, 5);
  struct Row {
    int status;
    std::string body;
    std::string text;
  };
  const Row rows[] = {
      {401, "", "file server: Unauthorized"},
      {413, "<html>too big</html>", "file server: Request Entity Too Large"},
      {500, R"({"msg":"no code"})", "file server: Internal Server Error"},
      {302, R"({"code":""})", "file server: Found"},
      {599, "", "file server: "},
  };
  for (const Row& r : rows) {
    base::Error err = HTTPError(r.status, r.body);
    EXPECT_EQ(err.Message(), r.text) << r.status;
    EXPECT_FALSE(base::As<proto::Error>(err)) << r.status;
  }
}

TEST(SniffContentType, SniffedTypeThenExtension) {
  struct Row {
    std::string name;
    std::string data;
    std::string want;
  };
  // The s suffix keeps the zero bytes of the PNG row, where a plain literal would end at the first
  // one. That row also shows the sniffed type winning over the .jpg name.
  const Row rows[] = {
      {"notes", "just some words\n", "text/plain; charset=utf-8"},
      {"notes.MD", "# title\n", "text/markdown"},
      {"REPORT.PDF", "\x01\x02\x03\x04"s, "application/pdf"},
      {"blob", "\x01\x02\x03\x04"s, "application/octet-stream"},
      {"picture.jpg", "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"s, "image/png"},
      {"dir.d/noext", "\x01\x02"s, "application/octet-stream"},
  };
  for (const Row& r : rows) EXPECT_EQ(SniffContentType(r.name, r.data), r.want) << r.name;
}

// Backslash paths are cut to their last element, and a value with nothing before the semicolon
// yields no name.
TEST(DispositionName, CleanedFilenameOrEmpty) {
  EXPECT_EQ(DispositionName("attachment; filename=\"a.txt\""), "a.txt");
  EXPECT_EQ(DispositionName("attachment; filename*=UTF-8''%C3%A4.txt"), "\u00E4.txt");
  EXPECT_EQ(DispositionName("inline; filename=\"..\\\\..\\\\evil.exe\""), "evil.exe");
  EXPECT_EQ(DispositionName("attachment; filename=\"  \""), "");
  EXPECT_EQ(DispositionName("attachment"), "");
  EXPECT_EQ(DispositionName(""), "");
  EXPECT_EQ(DispositionName("; filename=x"), "");
}

}  // namespace
}  // namespace voxharbor::core
