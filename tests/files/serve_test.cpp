// Serving files to the web view through ServeFile: the answers and their
// headers, the cache with its de-duplication, the limits of cached and
// streamed files, and the avatar limit.
#include <gtest/gtest.h>

#include <future>

#include "client/core/files/file_serve.h"
#include "tests/files/files_harness.h"

namespace voxharbor::core::testing {
namespace {

using fakeserver::FileBehavior;

constexpr std::size_t kMiB = 1u << 20;

BufferedFileResponse serve(Client& c, const std::string& path, const std::string& query = "",
                           const std::string& method = "GET", HTTPHeaders headers = {}) {
  FileRequest r;
  r.method = method;
  r.path = path;
  r.query = query;
  r.headers = std::move(headers);
  BufferedFileResponse w;
  c.ServeFile(w, r);
  return w;
}

int gets(const fakeserver::FileEndpoint& e) {
  int n = 0;
  for (const auto& r : e.Requests()) n += r.method == "GET";
  return n;
}

TEST(ServeFile, ErrorAnswers) {
  FilesHarness f;
  ASSERT_TRUE(f.side);
  f.files->Put("boom", {"x", "text/plain", ""});
  struct Row {
    const char* name;
    std::string method;
    std::string path;
    int status;
    std::string body;
  };
  const Row rows[] = {
      {"post", "POST", "/srvfile/abc", 405, "method not allowed\n"},
      {"dot id", "GET", "/srvfile/.abc", 404, "404 page not found\n"},
      {"slash in id", "GET", "/srvfile/a/b", 404, "404 page not found\n"},
      {"empty id", "GET", "/srvfile/", 404, "404 page not found\n"},
      {"server's 404", "GET", "/srvfile/nope", 404, "404 page not found\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto w = serve(f.client(), r.path, "", r.method);
    EXPECT_EQ(w.status, r.status);
    EXPECT_EQ(w.body, r.body);
    EXPECT_EQ(w.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(w.Header("Content-Security-Policy"), "");  // the page's own policy stays
  }
  EXPECT_EQ(serve(f.client(), "/srvfile/abc", "", "PUT").Header("Allow"), "GET, HEAD");
  // Any other failure is a 502, logged at debug level.
  FileBehavior broken;
  broken.status = 500;
  broken.statusBody = "oops";
  f.files->SetBehavior(broken);
  auto w = serve(f.client(), "/srvfile/boom");
  EXPECT_EQ(w.status, 502);
  EXPECT_EQ(w.body, "file unavailable\n");
  EXPECT_GT(f.h.capture->Count("fetch file"), 0u);
  // Disconnected: 404 for every id.
  f.files->SetBehavior({});
  f.client().Disconnect();
  EXPECT_EQ(serve(f.client(), "/srvfile/boom").status, 404);
}

TEST(ServeFile, TypesAndHeaders) {
  FilesHarness f;
  ASSERT_TRUE(f.side);
  f.files->Put("svg", {"<svg/>", "image/svg+xml", ""});
  f.files->Put("html", {"<b>hi</b>", "text/html", ""});
  f.files->Put("text", {"hello", "TEXT/PLAIN; charset=ISO-8859-1", "attachment; filename=\"t.txt\""});
  f.files->Put("png", {"\x89PNG", "image/png", ""});
  struct Row {
    std::string id;
    std::string type;
    std::string disposition;
  };
  const Row rows[] = {
      {"svg", "application/octet-stream", "attachment"},
      {"html", "application/octet-stream", "attachment"},
      {"text", "text/plain; charset=utf-8", ""},
      {"png", "image/png", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    auto w = serve(f.client(), "/srvfile/" + r.id);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.Header("Content-Type"), r.type);
    EXPECT_EQ(w.Header("Content-Disposition"), r.disposition);
    EXPECT_EQ(w.Header("Cache-Control"), "private, max-age=86400");
    EXPECT_EQ(w.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(w.Header("Content-Security-Policy"), kFileCSP);
  }
  // The name came with the file, so FileName needs no request now.
  const std::size_t sent = f.files->Requests().size();
  EXPECT_EQ(f.client().FileName("text").value_or(""), "t.txt");
  EXPECT_EQ(f.files->Requests().size(), sent);
  // HEAD of a cached file.
  auto head = serve(f.client(), "/srvfile/text", "", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), "5");
  EXPECT_EQ(head.body, "");
}

TEST(ServeFile, ConcurrentRequestsShareOneFetch) {
  FilesHarness f;
  ASSERT_TRUE(f.side);
  const std::string mib(kMiB, 'z');
  f.files->Put("big", {mib, "image/png", ""});
  FileBehavior slow;
  slow.delay = std::chrono::milliseconds(300);  // all three ask while the first fetch runs
  f.files->SetBehavior(slow);
  std::vector<std::future<BufferedFileResponse>> all;
  for (int i = 0; i < 3; ++i) {
    all.push_back(std::async(std::launch::async, [&] { return serve(f.client(), "/srvfile/big"); }));
  }
  for (auto& fut : all) {
    auto w = fut.get();
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.body.size(), mib.size());
  }
  EXPECT_EQ(gets(*f.files), 1);
  // The cached file also serves downloads without a request.
  auto [data, res] = f.Download("big", 0);
  EXPECT_FALSE(res.err);
  EXPECT_EQ(data.size(), mib.size());
  EXPECT_EQ(gets(*f.files), 1);
}

// A server that trickles many files must not multiply the client's
// connections and buffers: at most eight fetches for the web view run at
// once, the others wait for a free one under their own request's context.
TEST(ServeFile, AtMostEightFetchesRunAtOnce) {
  FilesHarness f;
  ASSERT_TRUE(f.side);
  constexpr int kFiles = 40;
  auto body = [](int i) { return "picture " + std::to_string(i); };
  for (int i = 0; i < kFiles; ++i) f.files->Put("p" + std::to_string(i), {body(i), "image/png", ""});
  FileBehavior held;
  held.hold = true;
  held.trickle = std::chrono::milliseconds(1);
  f.files->SetBehavior(held);
  std::vector<std::future<BufferedFileResponse>> all;
  struct ReleaseAtEnd {
    fakeserver::FileEndpoint& e;
    ~ReleaseAtEnd() { e.Release(); }
  } releaseAtEnd{*f.files};
  for (int i = 0; i < kFiles; ++i) {
    all.push_back(std::async(std::launch::async,
                             [&f, i] { return serve(f.client(), "/srvfile/p" + std::to_string(i)); }));
  }
  // Eight reach the server and are held there; the other 32 wait.
  ASSERT_TRUE(WaitUntil([&] { return f.h.capture->Count("file fetch waits for a free connection") >= 32; }));
  ASSERT_TRUE(f.files->WaitHeld(8));
  EXPECT_EQ(gets(*f.files), 8);

  // Let the server go on: one after the other, every one is served.
  f.files->Release();
  for (int i = 0; i < kFiles; ++i) {
    auto w = all[i].get();
    EXPECT_EQ(w.status, 200) << i;
    EXPECT_EQ(w.body, body(i));
  }
  EXPECT_EQ(gets(*f.files), kFiles);
}

// A request that waits for a free fetch ends with its own context.
TEST(ServeFile, WaitingRequestEndsWithItsContext) {
  FilesHarness f;
  ASSERT_TRUE(f.side);
  for (int i = 0; i < 9; ++i) f.files->Put("p" + std::to_string(i), {"x", "image/png", ""});
  FileBehavior held;
  held.hold = true;
  f.files->SetBehavior(held);
  std::vector<std::future<BufferedFileResponse>> busy;
  struct ReleaseAtEnd {
    fakeserver::FileEndpoint& e;
    ~ReleaseAtEnd() { e.Release(); }
  } releaseAtEnd{*f.files};
  for (int i = 0; i < 8; ++i) {
    busy.push_back(std::async(std::launch::async,
                              [&f, i] { return serve(f.client(), "/srvfile/p" + std::to_string(i)); }));
  }
  ASSERT_TRUE(f.files->WaitHeld(8));
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto waiting = std::async(std::launch::async, [&f, ctx = ctx] {
    FileRequest r;
    r.method = "GET";
    r.path = "/srvfile/p8";
    r.ctx = ctx;
    BufferedFileResponse w;
    f.client().ServeFile(w, r);
    return w;
  });
  ASSERT_TRUE(WaitUntil([&] { return f.h.capture->Count("file fetch waits for a free connection") >= 1; }));
  cancel();
  auto w = waiting.get();  // ends although all eight are still held
  EXPECT_EQ(w.status, 0) << "a cancelled request gets no answer";
  EXPECT_EQ(gets(*f.files), 8);
}

TEST(ServeFile, SizeLimits) {
#if defined(__SANITIZE_THREAD__)
  // About 100 MiB through TLS: under ThreadSanitizer on a busy machine this
  // outruns the download stall timer, and it checks sizes, not threads.
  GTEST_SKIP() << "size limits are checked in the other builds";
#endif
  FilesHarness f;
  ASSERT_TRUE(f.side);
  f.files->Put("3mib", {std::string(3 * kMiB, 'a'), "image/png", ""});
  f.files->Put("16mib", {std::string(16 * kMiB, 'b'), "video/mp4", ""});
  f.files->Put("16mib1", {std::string(16 * kMiB + 1, 'c'), "video/mp4", ""});

  auto avatar = serve(f.client(), "/srvfile/3mib", "avatar");
  EXPECT_EQ(avatar.status, 413);
  EXPECT_EQ(avatar.body, "file too large to show\n");
  EXPECT_EQ(serve(f.client(), "/srvfile/3mib").status, 200);

  // 16 MiB exactly is cached and served with ranges.
  auto ranged = serve(f.client(), "/srvfile/16mib", "", "GET", {{"Range", "bytes=-4"}});
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.body, "bbbb");
  EXPECT_EQ(ranged.Header("Content-Range"), "bytes 16777212-16777215/16777216");
  EXPECT_EQ(gets(*f.files), 2);
  EXPECT_EQ(serve(f.client(), "/srvfile/16mib").body.size(), 16 * kMiB);
  EXPECT_EQ(gets(*f.files), 2);

  // One byte more streams: its length, no ranges, fetched each time.
  for (int i = 0; i < 2; ++i) {
    auto streamed = serve(f.client(), "/srvfile/16mib1", "", "GET", {{"Range", "bytes=0-0"}});
    EXPECT_EQ(streamed.status, 200);
    EXPECT_EQ(streamed.Header("Content-Length"), std::to_string(16 * kMiB + 1));
    EXPECT_EQ(streamed.Header("Accept-Ranges"), "");
    EXPECT_EQ(streamed.body.size(), 16 * kMiB + 1);
  }
  EXPECT_EQ(gets(*f.files), 4);
  EXPECT_EQ(serve(f.client(), "/srvfile/16mib1", "avatar").status, 413);

  // A streamed file of unknown length, and one announced above 64 MiB.
  FileBehavior noLength;
  noLength.noLength = true;
  f.files->SetBehavior(noLength);
  EXPECT_EQ(serve(f.client(), "/srvfile/16mib1").status, 413);
  FileBehavior huge;
  huge.missingBytes = 64 * kMiB;  // announces 80 MiB; the body is never read
  f.files->SetBehavior(huge);
  auto refused = serve(f.client(), "/srvfile/16mib1");
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, "file too large to show\n");
}

}  // namespace
}  // namespace voxharbor::core::testing
