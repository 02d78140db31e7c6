// The page's "/srvfile/" requests in a real web view: WebKit's scheme
// request through FileScheme to the core's ServeFile, which fetches from
// the fake server's HTTPS file endpoint. Statuses, headers (the page's
// policy on errors, the file policy on files), ranges, bodies, a picture
// in an <img>, a streamed file and a request the page drops.
#include <atomic>
#include <memory>

#include "client/core/files/file_serve.h"
#include "client/shell/asset_server.h"
#include "client/shell/file_scheme.h"
#include "client/shell/ui_thread.h"
#include "client/shell/web_window.h"
#include "tests/files/files_harness.h"
#include "tests/shell/gui_fixture.h"

namespace voxharbor::shell {
namespace {

using base::json::Json;
using core::kFileCSP;
using core::testing::FilesHarness;
using fakeserver::FileBehavior;
using testing::PumpFor;
using testing::PumpUntil;
using testing::RunJS;

constexpr std::size_t kMiB = 1u << 20;

// kGet: the page's fetch, reported as {status, h: headers, body, size};
// bodies over 4 KiB are left out (size and sum only).
constexpr const char* kGet = R"(
  const get = async (url, init) => {
    const r = await fetch(url, init);
    const h = {};
    r.headers.forEach((v, k) => { h[k] = v; });
    const b = new Uint8Array(await r.arrayBuffer());
    let sum = 0;
    for (let i = 0; i < b.length; i++) sum = (sum + b[i] * (i % 7 + 1)) % 1000000007;
    const body = b.length <= 4096 ? String.fromCharCode(...b) : null;
    return {status: r.status, h, body, size: b.length, sum};
  };
)";

// Pattern: n bytes that differ with their offset.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  // The step of 31 alone would repeat every 251 bytes. Adding i / 4093 shifts the sequence by one
  // after each 4093 bytes, so a chunk that is lost, repeated or moved changes the data at its
  // offset. For example, offset 1 holds 31 and offset 9 holds 279 % 251 = 28.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 4093) % 251);
  return s;
}

// The page's checksum of Pattern (see kGet).
int64_t Sum(std::string_view b) {
  int64_t sum = 0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    // This must stay in step with the loop in kGet. The cast to unsigned char matches the page's
    // Uint8Array, since bytes above 127 would count as negative where char is signed. The weights
    // 1 to 7 make the sum depend on order: "ab" gives 97 * 1 + 98 * 2 = 293, while "ba" gives 292.
    sum = (sum + static_cast<unsigned char>(b[i]) * static_cast<int64_t>(i % 7 + 1)) % 1000000007;
  }
  return sum;
}

// QuadrantsPNG: a 128x128 PNG, red, green, blue and white quarters
// (top left, top right, bottom left, bottom right).
std::string QuadrantsPNG() {
  constexpr int kSide = 128;
  std::string px(kSide * kSide * 4, '\0');
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const bool right = x >= kSide / 2, bottom = y >= kSide / 2;
      unsigned char r = 0, g = 0, b = 0;
      // The colour starts as black and exactly one of these four conditions holds for a pixel, so
      // every quarter gets its own colour.
      if (!right && !bottom) r = 255;
      if (right && !bottom) g = 255;
      if (!right && bottom) b = 255;
      if (right && bottom) r = g = b = 255;
      // Rows are packed without padding, four bytes per pixel, which matches the stride of kSide *
      // 4 given to the texture. Pixel (64, 0), the first green one, starts at byte 256.
      char* p = &px[static_cast<std::size_t>((y * kSide + x) * 4)];
      p[0] = static_cast<char>(r);
      p[1] = static_cast<char>(g);
      p[2] = static_cast<char>(b);
      p[3] = static_cast<char>(255);
    }
  }
  GBytes* bytes = g_bytes_new(px.data(), px.size());
  GdkTexture* t = gdk_memory_texture_new(kSide, kSide, GDK_MEMORY_R8G8B8A8, bytes, kSide * 4);
  // The texture keeps its own reference to the bytes, so this one can be dropped before the PNG is
  // made.
  g_bytes_unref(bytes);
  GBytes* png = gdk_texture_save_to_png_bytes(t);
  g_object_unref(t);
  gsize n = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(png, &n));
  // The copy has to come before the unref, because data points into png.
  std::string out(data, n);
  g_bytes_unref(png);
  return out;
}

// Fixture that joins a page in a real web view to a FilesHarness. A fetch in the page goes to the
// shared asset server, through scheme_ to the harness's client, and back. Each test gets a new
// harness, scheme and window, while the asset server outlives them all.
class FileSchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& env = testing::GuiEnvironment::Get();
    // A failure here returns from SetUp and the test body is skipped, but TearDown still runs.
    // That is why it checks window_ for null.
    if (!env.ok()) GTEST_FAIL() << env.why();
    MarkUIThread();
    harness_ = std::make_unique<FilesHarness>();
    ASSERT_TRUE(harness_->side);
    scheme_ = std::make_unique<FileScheme>(
        [this](core::FileResponseWriter& w, const core::FileRequest& r) {
          harness_->client().ServeFile(w, r);
          // Counted after ServeFile returns, so served_ is the number of finished requests, not of
          // started ones. The streaming test relies on this to see that a dropped request has
          // ended.
          ++served_;
        },
        base::Logger());
    // The handler is in place before the page loads, so no request of the page can arrive without
    // it.
    assets().SetFileHandler(scheme_->Handler());
    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window_, 800, 500);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    LockDownView(view_, nullptr);
    gtk_window_set_child(window_, GTK_WIDGET(view_));
    gtk_window_present(window_);
    webkit_web_view_load_uri(view_, "voxharbor://app/");
    ASSERT_TRUE(PumpUntil([&] { return RunJS(view_, "return window.moduleRan === true;") == "true"; }));
  }
  void TearDown() override {
    // The page goes first, then the handler, then the scheme, and the harness last: the serve
    // callback uses harness_, so the harness must outlive any request that scheme_ still waits
    // for.
    if (window_) gtk_window_destroy(window_);
    PumpFor(std::chrono::milliseconds(50));
    // The asset server is shared by the tests, so it must not keep a handler that belongs to this
    // test's scheme.
    assets().SetFileHandler({});
    scheme_.reset();  // waits for the requests' tasks
    harness_.reset();
  }

  static AssetServer& assets() {
    // Created on first use and registered once on the process-wide default web context. Later
    // tests reuse it and only swap the file handler.
    static AssetServer* a = [] {
      auto* s = new AssetServer(base::Logger(), "/voxharbor/test");  // until exit
      s->Register(webkit_web_context_get_default());
      return s;
    }();
    return *a;
  }

  // get fetches url in the page; init is the fetch options as script.
  Json get(const std::string& url, const std::string& init = "{}") {
    // Dumping url as JSON turns it into a quoted and escaped script string. init is pasted in
    // unchanged, so it must be a valid script expression.
    std::string text = RunJS(view_, std::string(kGet) + "return await get(" + Json(url).dump() + ", " + init + ");");
    Json out;
    // Parse returns a true value on failure. The failure is recorded without ending the test, and
    // the raw text is shown because it may hold the script's error.
    if (base::json::Parse(text, out)) ADD_FAILURE() << url << ": " << text;
    return out;
  }

  core::testing::FilesHarness& f() { return *harness_; }

  std::unique_ptr<FilesHarness> harness_;
  std::unique_ptr<FileScheme> scheme_;
  // Atomic because the serve callback may run on a request's task while the test reads the count
  // on the UI thread.
  std::atomic<int> served_{0};
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

TEST_F(FileSchemeTest, ErrorAnswersKeepThePagePolicy) {
  // One byte over 2 MiB, 2097153 bytes, which the avatar form of the request answers with 413.
  f().files->Put("big", {std::string(2 * kMiB + 1, 'a'), "image/png", ""});
  f().files->Put("boom", {"x", "text/plain", ""});
  struct Row {
    const char* url;
    const char* init;
    int status;
    const char* body;
  };
  const Row rows[] = {
      {"/srvfile/nope", "{}", 404, "404 page not found\n"},
      {"/srvfile/.hidden", "{}", 404, "404 page not found\n"},
      {"/srvfile/boom", "{method: 'POST', body: 'x'}", 405, "method not allowed\n"},
      {"/srvfile/big?avatar", "{}", 413, "file too large to show\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    Json r = get(row.url, row.init);
    EXPECT_EQ(r.value("status", 0), row.status);
    EXPECT_EQ(r.value("body", ""), row.body);
    const Json& h = r["h"];
    EXPECT_EQ(h.value("content-type", ""), "text/plain; charset=utf-8");
    EXPECT_EQ(h.value("x-content-type-options", ""), "nosniff");
    EXPECT_EQ(h.value("content-security-policy", ""), kContentSecurityPolicy);
    EXPECT_EQ(h.value("content-length", ""), std::to_string(std::string_view(row.body).size()));
  }
  EXPECT_EQ(get("/srvfile/boom", "{method: 'POST', body: 'x'}")["h"].value("allow", ""), "GET, HEAD");

  FileBehavior broken;
  // An error from the file endpoint is not passed on as it is: its 500 reaches the page as a 502,
  // still under the page's policy.
  broken.status = 500;
  f().files->SetBehavior(broken);
  Json r = get("/srvfile/boom");
  EXPECT_EQ(r.value("status", 0), 502);
  EXPECT_EQ(r.value("body", ""), "file unavailable\n");
  EXPECT_EQ(r["h"].value("content-security-policy", ""), kContentSecurityPolicy);

  // The default behaviour is restored first, so that the 404 below comes from the disconnect and
  // not from the broken endpoint. Disconnecting is the last step because the test does not connect
  // again.
  f().files->SetBehavior({});
  f().client().Disconnect();
  EXPECT_EQ(get("/srvfile/boom").value("status", 0), 404);
}

TEST_F(FileSchemeTest, FileAnswersWithTheirHeadersAndRanges) {
  // The odd case and the charset are deliberate input: the answer below carries the normalized
  // type, text/plain with utf-8.
  f().files->Put("text", {"hello world", "TEXT/PLAIN; charset=ISO-8859-1", ""});
  f().files->Put("svg", {"<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml", ""});

  Json text = get("/srvfile/text");
  EXPECT_EQ(text.value("status", 0), 200);
  EXPECT_EQ(text.value("body", ""), "hello world");
  // Every header of the answer, in the order the page lists them.
  EXPECT_EQ(text["h"], (Json{{"accept-ranges", "bytes"},
                             {"cache-control", "private, max-age=86400"},
                             {"content-length", "11"},
                             {"content-security-policy", std::string(kFileCSP)},
                             {"content-type", "text/plain; charset=utf-8"},
                             {"x-content-type-options", "nosniff"}}));
  Json svg = get("/srvfile/svg");
  EXPECT_EQ(svg.value("status", 0), 200);
  EXPECT_EQ(svg["h"].value("content-type", ""), "application/octet-stream");
  EXPECT_EQ(svg["h"].value("content-disposition", ""), "attachment");
  EXPECT_EQ(svg["h"].value("content-security-policy", ""), kFileCSP);

  Json head = get("/srvfile/text", "{method: 'HEAD'}");
  EXPECT_EQ(head.value("status", 0), 200);
  EXPECT_EQ(head["h"].value("content-length", ""), "11");
  // The default of -1 keeps a missing size from passing as the empty body that HEAD must give,
  // although content-length still says 11.
  EXPECT_EQ(head.value("size", -1), 0);

  struct Row {
    const char* name;
    const char* headers;
    int status;
    const char* contentRange;
    const char* body;  // null: multipart, checked below
  };
  // "hello world" has 11 bytes, at offsets 0 to 10. The suffix -3 therefore starts at 11 - 3 = 8,
  // the end 99 is cut to 10, and a start of 11 lies past the last byte and gives 416.
  const Row rows[] = {
      {"first", "{Range: 'bytes=0-4'}", 206, "bytes 0-4/11", "hello"},
      {"open end", "{Range: 'bytes=6-'}", 206, "bytes 6-10/11", "world"},
      {"suffix", "{Range: 'bytes=-3'}", 206, "bytes 8-10/11", "rld"},
      {"last past the end", "{Range: 'bytes=9-99'}", 206, "bytes 9-10/11", "ld"},
      {"unsatisfiable", "{Range: 'bytes=11-'}", 416, "bytes */11", "invalid range: failed to overlap\n"},
      {"If-Range never matches", "{Range: 'bytes=0-4', 'If-Range': '\"v1\"'}", 200, "", "hello world"},
      {"multipart", "{Range: 'bytes=0-0,-1'}", 206, "", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json r = get("/srvfile/text", std::string("{headers: ") + row.headers + "}");
    EXPECT_EQ(r.value("status", 0), row.status);
    // An empty contentRange means that the header must be absent or empty, as for the full answer
    // and the multipart one.
    EXPECT_EQ(r["h"].value("content-range", ""), row.contentRange);
    if (row.body) {
      EXPECT_EQ(r.value("body", ""), row.body);
      EXPECT_EQ(r["h"].value("content-length", ""), std::to_string(std::string_view(row.body).size()));
      continue;
    }
    std::string type = r["h"].value("content-type", "");
    ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
    // The boundary is read from the answer, and the expected body is then built around it. The
    // ranges 0-0 and -1 select the first byte, h, and the last, d at offset 10.
    std::string boundary = type.substr(type.find('=') + 1);
    std::string body = r.value("body", "");
    EXPECT_EQ(body,
              "--" + boundary + "\r\nContent-Range: bytes 0-0/11\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nh"
              "\r\n--" + boundary + "\r\nContent-Range: bytes 10-10/11\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nd"
              "\r\n--" + boundary + "--\r\n");
    EXPECT_EQ(r["h"].value("content-length", ""), std::to_string(body.size()));
  }
}

TEST_F(FileSchemeTest, ServedPictureShowsInAnImage) {
  f().files->Put("pic", {QuadrantsPNG(), "image/png", ""});
  f().files->Put("svg", {"<svg xmlns='http://www.w3.org/2000/svg' width='9' height='9'/>", "image/svg+xml", ""});
  std::string got = RunJS(view_, R"(
    document.body.style.margin = '0';
    const show = (src, left, side) => new Promise(done => {
      const img = document.createElement('img');
      img.style = `position: fixed; left: ${left}px; top: 100px; width: ${side}px; height: ${side}px`;
      img.onload = () => done(img.naturalWidth);
      img.onerror = () => done('error');
      img.src = src;
      document.body.appendChild(img);
    });
    return [await show('/srvfile/pic', 20, 256), await show('/srvfile/pic?avatar', 320, 64),
            await show('/srvfile/svg', 420, 64)];
  )");
  // The SVG comes as a download, which an <img> cannot show.
  EXPECT_EQ(got, R"([128,128,"error"])");
  PumpFor(std::chrono::milliseconds(200));  // let the pictures reach the screen
  GdkTexture* shot = testing::Snapshot(view_);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(gdk_texture_save_to_png(shot, "shell_file_scheme.png"));
  const int w = gdk_texture_get_width(shot), h = gdk_texture_get_height(shot);
  std::string px(static_cast<std::size_t>(w * h * 4), '\0');
  gdk_texture_download(shot, reinterpret_cast<guchar*>(px.data()), static_cast<gsize>(w * 4));
  g_object_unref(shot);
  // GDK's default layout: B, G, R, A per pixel.
  auto rgb = [&](int x, int y) {
    const auto* p = reinterpret_cast<const unsigned char*>(&px[static_cast<std::size_t>((y * w + x) * 4)]);
    return std::array<int, 3>{p[2], p[1], p[0]};
  };
  // These bounds end the test before rgb could read outside px. They cover both pictures whole:
  // the large one ends at y = 100 + 256 = 356 and the avatar at x = 320 + 64 = 384.
  ASSERT_GE(w, 400);
  ASSERT_GE(h, 370);
  struct Spot {
    const char* name;
    int x, y;
    std::array<int, 3> want;
  };
  // Each spot is the centre of a quarter, away from edges where scaling blends colours. The large
  // picture starts at (20, 100) with quarters of 128 pixels, so red is at (20 + 64, 100 + 64) =
  // (84, 164) and green 128 further right. The avatar's quarters are 32 wide, which gives (336,
  // 116) and (368, 148).
  const Spot spots[] = {
      {"red", 84, 164, {255, 0, 0}},      {"green", 212, 164, {0, 255, 0}},
      {"blue", 84, 292, {0, 0, 255}},     {"white", 212, 292, {255, 255, 255}},
      {"avatar's red", 336, 116, {255, 0, 0}}, {"avatar's white", 368, 148, {255, 255, 255}},
  };
  for (const Spot& s : spots) {
    auto c = rgb(s.x, s.y);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c[static_cast<std::size_t>(i)], s.want[static_cast<std::size_t>(i)], 8) << s.name;
  }
}

TEST_F(FileSchemeTest, LargeFilesStreamAndADroppedRequestStopsItsFetch) {
  const std::string big = Pattern(17 * kMiB + 5);
  f().files->Put("big", {big, "application/pdf", ""});
  Json r = get("/srvfile/big");
  EXPECT_EQ(r.value("status", 0), 200);
  EXPECT_EQ(r.value("size", int64_t{0}), static_cast<int64_t>(big.size()));
  // Size and checksum stand in for the body, which kGet leaves out above 4096 bytes.
  EXPECT_EQ(r.value("sum", int64_t{0}), Sum(big));
  EXPECT_EQ(r["h"].value("content-length", ""), std::to_string(big.size()));
  EXPECT_EQ(r["h"].value("content-type", ""), "application/pdf");
  EXPECT_EQ(r["h"].value("content-security-policy", ""), kFileCSP);
  EXPECT_EQ(r["h"].value("accept-ranges", ""), "");  // streamed files have no ranges
  // Fixes the starting count, so that reaching 2 below can only mean that the dropped request has
  // finished.
  ASSERT_EQ(served_.load(), 1);

  // The rest trickles in for minutes; the page reads a little and gives up.
  FileBehavior slow;
  slow.trickle = std::chrono::milliseconds(5);
  // The endpoint slows down after 16842752 of the 17825797 bytes, so 983045 bytes are still to
  // come when the page aborts.
  slow.trickleAfter = static_cast<int64_t>(16 * kMiB + 64 * 1024);
  f().files->SetBehavior(slow);
  std::string read = RunJS(view_, R"(
    const ac = new AbortController();
    const r = await fetch('/srvfile/big', {signal: ac.signal});
    const first = await r.body.getReader().read();
    ac.abort();
    return [r.status, first.value.length > 0];
  )");
  EXPECT_EQ(read, "[200,true]");
  // Without the abort the trickle would keep ServeFile busy far beyond these ten seconds, so a
  // count of 2 in time shows that dropping the request stopped the fetch.
  EXPECT_TRUE(PumpUntil([&] { return served_.load() == 2; }, std::chrono::seconds(10)))
      << "the dropped request's task still runs";
}

}  // namespace
}  // namespace voxharbor::shell
