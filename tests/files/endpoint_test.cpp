// The file endpoint client against the fake server's HTTPS endpoint: the
// file token, uploads, name lookups and downloads with their limits, the
// stall guard, and the certificate check of the file connection.
#include <gtest/gtest.h>

#include "client/core/files/file_http.h"
#include "client/core/files/file_response.h"
#include "tests/files/files_harness.h"

namespace voxharbor::core::testing {
namespace {

using fakeserver::FileBehavior;
using fakeserver::StoredFile;

const proto::Error* serverError(const base::Error& err) { return base::As<proto::Error>(err); }

TEST(FileEndpoint, TokenIsReusedWhileMoreThanAMinuteRemains) {
  FilesHarness f;
  ASSERT_TRUE(f.side);
  f.files->Put("a", {"x", "text/plain", ""});
  f.side->expiresInMs = 61 * 1000;
  EXPECT_FALSE(f.Download("a", 0).second.err);
  EXPECT_FALSE(f.Download("a", 0).second.err);
  EXPECT_EQ(f.side->Tokens(), 1);  // 61 s left: reused
  // A 401 forces a new token, issued for 60 s: with no more than that
  // left, the next transfer asks again.
  f.side->expiresInMs = 60 * 1000;
  FileBehavior once;
  once.unauthorized = 1;
  f.files->SetBehavior(once);
  EXPECT_FALSE(f.Download("a", 0).second.err);
  EXPECT_EQ(f.side->Tokens(), 2);
  EXPECT_FALSE(f.Download("a", 0).second.err);
  EXPECT_EQ(f.side->Tokens(), 3);
  for (const auto& r : f.files->Requests()) EXPECT_TRUE(r.Header("authorization").starts_with("Bearer t"));

  f.side->emptyToken = true;
  auto got = f.Download("a", 0);
  EXPECT_TRUE(base::Is(got.second.err, kErrEmptyFileToken)) << got.second.err.Message();
}

TEST(FileEndpoint, UnauthorizedOnceGetsANewTokenTwiceIsTheResult) {
  FilesHarness f;
  ASSERT_TRUE(f.side);
  f.files->Put("a", {"hello", "text/plain", ""});
  FileBehavior once;
  once.unauthorized = 1;
  f.files->SetBehavior(once);
  auto [data, r] = f.Download("a", 0);
  EXPECT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(data, "hello");
  EXPECT_EQ(f.side->Tokens(), 2);

  FileBehavior twice;
  twice.unauthorized = 2;
  f.files->SetBehavior(twice);
  auto att = f.client().UploadFile("a.txt", "hi");
  ASSERT_FALSE(att.ok());
  ASSERT_TRUE(serverError(att.error()));
  EXPECT_EQ(serverError(att.error())->Code, "auth_failed");
  twice.unauthorizedBody = "nope";
  f.files->SetBehavior(twice);
  auto plain = f.client().FileName("a");
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().Message(), "file server: Unauthorized");
}

TEST(FileEndpoint, UploadSendsTheCleanedNameAndTheSniffedType) {
  FilesHarness f;
  ASSERT_TRUE(f.side);
  struct Row {
    std::string name;
    std::string data;
    std::string sentName;
    std::string type;
  };
  const Row rows[] = {
      {"C:\\docs\\notes", "plain words\n", "notes", "text/plain; charset=utf-8"},
      {"REPORT.PDF", std::string("\x01\x02\x03", 3), "REPORT.PDF", "application/pdf"},
      {"pic.jpg", std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16), "pic.jpg", "image/png"},
      {"a\"b\x01.txt", "x", "ab.txt", "text/plain"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto att = f.client().UploadFile(r.name, r.data);
    ASSERT_TRUE(att.ok()) << att.error().Message();
    EXPECT_FALSE(att->ID.empty());
    EXPECT_EQ(att->Name, r.sentName);
    EXPECT_EQ(att->Size, static_cast<int64_t>(r.data.size()));
    auto last = f.files->Requests().back();
    EXPECT_EQ(last.method, "POST");
    EXPECT_EQ(last.target, "/api/files");
    EXPECT_EQ(last.Header("x-filename"), r.sentName);
    EXPECT_EQ(last.Header("content-type"), r.type);
    EXPECT_EQ(last.Header("content-length"), std::to_string(r.data.size()));
    EXPECT_EQ(last.Header("accept-encoding"), "");
    EXPECT_EQ(last.body, r.data);
  }
  // The size limit of the server: at it is fine, over it fails before
  // any request.
  EXPECT_TRUE(f.client().UploadFile("full", std::string(1000, 'a')).ok());
  const std::size_t sent = f.files->Requests().size();
  auto over = f.client().UploadFile("over", std::string(1001, 'a'));
  ASSERT_FALSE(over.ok());
  ASSERT_TRUE(serverError(over.error()));
  EXPECT_EQ(serverError(over.error())->Code, "invalid");
  EXPECT_EQ(serverError(over.error())->Msg, "file too large (max 1000 bytes)");
  auto empty = f.client().UploadFile("empty", "");
  EXPECT_TRUE(base::Is(empty.error(), kErrEmptyFile));
  EXPECT_EQ(f.files->Requests().size(), sent);
}

TEST(FileEndpoint, UploadsDisabledComeFirst) {
  FilesHarnessOptions o;
  o.maxUpload = 0;
  FilesHarness f(o);
  ASSERT_TRUE(f.side);
  for (std::string data : {std::string("x"), std::string()}) {
    auto att = f.client().UploadFile("a.txt", data);
    ASSERT_FALSE(att.ok());
    ASSERT_TRUE(serverError(att.error()));
    EXPECT_EQ(serverError(att.error())->Code, "forbidden");
    EXPECT_EQ(serverError(att.error())->Msg, "file uploads are disabled on this server");
  }
  EXPECT_TRUE(f.files->Requests().empty());
  EXPECT_EQ(f.side->Tokens(), 0);
}

TEST(FileEndpoint, UploadReplies) {
  FilesHarness f;
  ASSERT_TRUE(f.side);
  struct Row {
    const char* name;
    FileBehavior b;
    std::string text;
    std::string code;
  };
  auto reply = [](std::string body) {
    FileBehavior b;
    b.uploadReply = std::move(body);
    return b;
  };
  auto status = [](int code, std::string body, std::string location = "") {
    FileBehavior b;
    b.status = code;
    b.statusBody = std::move(body);
    b.location = std::move(location);
    return b;
  };
  const Row rows[] = {
      {"not json", reply("<html>"), "upload: invalid server response", ""},
      {"no id", reply(R"({"name":"a"})"), "upload: invalid server response", ""},
      {"redirect", status(302, "", "https://elsewhere.example/"), "file server: Found", ""},
      {"server error", status(500, R"({"code":"storage_full","msg":"disk full"})"), "", "storage_full"},
      {"too large", status(413, "too big"), "file server: Request Entity Too Large", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    f.files->SetBehavior(r.b);
    auto att = f.client().UploadFile("a.txt", "data");
    ASSERT_FALSE(att.ok());
    if (!r.code.empty()) {
      ASSERT_TRUE(serverError(att.error()));
      EXPECT_EQ(serverError(att.error())->Code, r.code);
    } else {
      EXPECT_EQ(att.error().Message(), r.text);
    }
  }
  EXPECT_EQ(f.files->Requests().size(), std::size(rows));  // a redirect is never followed
}

TEST(FileEndpoint, Downloads) {
  FilesHarness f;
  ASSERT_TRUE(f.side);
  const std::string hundred(100, 'h');
  const std::string more(101, 'm');
  f.files->Put("h100", {hundred, "text/plain", ""});
  f.files->Put("m101", {more, "text/plain", ""});
  struct Row {
    const char* name;
    std::string id;
    int64_t max;
    FileBehavior b;
    std::string data;  // what reaches the writer
    base::Error is;    // the error's identity, or null
    std::string text;  // the error's text when is is null ("" for success)
  };
  FileBehavior plain;
  FileBehavior gzip;
  gzip.contentEncoding = "gzip";
  FileBehavior identity;
  identity.contentEncoding = "IDENTITY";
  FileBehavior noLength;
  noLength.noLength = true;
  FileBehavior shorter;
  shorter.missingBytes = 10;
  FileBehavior longer;
  longer.extraBytes = 10;
  const Row rows[] = {
      {"whole file", "h100", 0, plain, hundred, {}, ""},
      {"at the limit", "h100", 100, plain, hundred, {}, ""},
      {"announced over the limit", "m101", 100, plain, "", kErrFileTooBig, ""},
      {"unannounced over the limit", "m101", 100, noLength, more.substr(0, 100), kErrFileTooBig, ""},
      {"unannounced within", "h100", 100, noLength, hundred, {}, ""},
      {"missing", "nope", 0, plain, "", kErrFileNotFound, ""},
      {"invalid id", ".hidden", 0, plain, "", kErrFileNotFound, ""},
      {"gzip refused", "h100", 0, gzip, "", {}, "file server: unexpected content encoding \"gzip\""},
      {"identity accepted", "h100", 0, identity, hundred, {}, ""},
      {"longer than announced", "h100", 0, longer, hundred, {}, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    f.files->SetBehavior(r.b);
    auto [data, res] = f.Download(r.id, r.max);
    EXPECT_EQ(data, r.data);
    EXPECT_EQ(res.written, static_cast<int64_t>(r.data.size()));
    if (r.is) {
      EXPECT_TRUE(base::Is(res.err, r.is)) << res.err.Message();
    } else {
      EXPECT_EQ(res.err.Message(), r.text);
    }
  }
  // A body that ends before its announced length is a transport error.
  f.files->SetBehavior(shorter);
  auto [cut, res] = f.Download("h100", 0);
  EXPECT_TRUE(res.err.Message().starts_with("download: ")) << res.err.Message();
  // A failing writer ends the download with its error.
  f.files->SetBehavior(plain);
  const base::Error full = base::NewError("disk full");
  DownloadResult w = f.client().DownloadFile("h100", 0, [&](std::string_view) { return full; });
  EXPECT_TRUE(base::Is(w.err, full));
  EXPECT_EQ(w.written, 0);
}

TEST(FileEndpoint, StallAndTrickle) {
  FilesHarnessOptions o;
  o.stall = std::chrono::milliseconds(400);
  FilesHarness f(o);
  ASSERT_TRUE(f.side);
  f.files->Put("a", {"0123456789", "text/plain", ""});
  FileBehavior stall;
  stall.stallAfterHeaders = true;
  f.files->SetBehavior(stall);
  auto t0 = std::chrono::steady_clock::now();
  auto [none, res] = f.Download("a", 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(res.err.Message(), "download: no data for 400ms: download stalled: context deadline exceeded");
  EXPECT_TRUE(base::Is(res.err, ErrDownloadStalled()));
  EXPECT_TRUE(base::Is(res.err, base::kErrDeadlineExceeded));

  // A byte every 100 ms for a whole second never stalls.
  FileBehavior trickle;
  trickle.trickle = std::chrono::milliseconds(100);
  f.files->SetBehavior(trickle);
  auto [data, ok] = f.Download("a", 0);
  EXPECT_FALSE(ok.err) << ok.err.Message();
  EXPECT_EQ(data, "0123456789");
}

TEST(FileEndpoint, FileNameLookups) {
  FilesHarness f;
  ASSERT_TRUE(f.side);
  f.files->Put("named", {"x", "text/plain", "attachment; filename*=UTF-8''%C3%A4%2Fb.txt"});
  f.files->Put("unnamed", {"x", "text/plain", ""});
  auto name = f.client().FileName("named");
  ASSERT_TRUE(name.ok()) << name.error().Message();
  EXPECT_EQ(*name, "b.txt");  // only the last path element survives
  EXPECT_EQ(f.files->Requests().back().method, "HEAD");
  EXPECT_EQ(f.client().FileName("unnamed").value_or("?"), "");
  EXPECT_TRUE(base::Is(f.client().FileName("gone").error(), kErrFileNotFound));
  const std::size_t sent = f.files->Requests().size();
  EXPECT_TRUE(base::Is(f.client().FileName(".named").error(), kErrFileNotFound));
  EXPECT_TRUE(base::Is(f.client().FileName("a/b").error(), kErrFileNotFound));
  EXPECT_EQ(f.files->Requests().size(), sent);
}

TEST(FileEndpoint, WithoutALinkNothingGoesOut) {
  FilesHarness f;
  ASSERT_TRUE(f.side);
  f.client().Disconnect();
  EXPECT_TRUE(base::Is(f.client().UploadFile("a", "b").error(), kErrNotConnected));
  EXPECT_TRUE(base::Is(f.client().FileName("a").error(), kErrNotConnected));
  EXPECT_TRUE(base::Is(f.Download("a", 0).second.err, kErrNotConnected));
  EXPECT_TRUE(f.files->Requests().empty());
}

TEST(FileEndpoint, AnotherCertificateIsRefusedBeforeAnyRequest) {
  FilesHarness f;
  ASSERT_TRUE(f.side);
  f.files->Put("a", {"x", "text/plain", ""});
  const std::string pinned = f.h.server.Certificate().fingerprint;
  // Later connections present a different self-signed certificate: the
  // signaling link stays up, the file connection is refused in the
  // handshake as a changed certificate.
  auto other = fakeserver::LoopbackLeaf();
  f.h.server.SetCertificate(other);
  auto [data, res] = f.Download("a", 0);
  const auto* changed = base::As<signal::CertChangedError>(res.err);
  ASSERT_TRUE(changed) << res.err.Message();
  EXPECT_EQ(changed->OldFP, pinned);
  EXPECT_EQ(changed->NewFP, other.fingerprint);
  auto att = f.client().UploadFile("a.txt", "secret");
  EXPECT_TRUE(base::As<signal::CertChangedError>(att.error())) << att.error().Message();
  EXPECT_TRUE(f.files->Requests().empty());  // no token, no byte reached it

  // Without a pin, a certificate the roots do not vouch for is never
  // taken on first use.
  auto http = FileHTTP::New({f.Address(), "127.0.0.1", "", nullptr});
  auto direct = http->Do(base::Background(), {"GET", "https://" + f.Address() + "/api/files/a", {}, {}});
  ASSERT_FALSE(direct.ok());
  EXPECT_TRUE(base::Is(direct.error(), kErrNotPinned)) << direct.error().Message();
  EXPECT_TRUE(f.files->Requests().empty());
}

// The wait for the reply's headers starts once the body has gone out: a
// server that takes its time reading a large upload answers after the
// header limit has passed since the request began, and that is no failure.
TEST(FileEndpoint, HeaderLimitStartsWhenTheBodyHasBeenSent) {
  FilesHarness f;
  ASSERT_TRUE(f.side);
  f.files->AllowToken("direct");
  FileBehavior slow;
  slow.holdBody = std::chrono::seconds(12);
  f.files->SetBehavior(slow);
  FileHTTPConfig cfg{f.Address(), "127.0.0.1", f.h.server.Certificate().fingerprint, nullptr};
  // Room for the server to drain what the socket buffers still hold once
  // the last byte has gone out (all of the body at worst).
  cfg.headerTimeout = std::chrono::seconds(10);
  auto http = FileHTTP::New(cfg);
  // Several times what the loopback socket buffers take in while the server
  // does not read, so the sending lasts until the server reads.
  const std::string body(4u << 20, 'u');
  auto res = http->Do(base::Background(), {"POST", "https://" + f.Address() + "/api/files",
                                           {{"Authorization", "Bearer direct"}, {"X-Filename", "big.bin"}},
                                           body});
  ASSERT_TRUE(res.ok()) << res.error().Message();
  EXPECT_EQ((*res)->Status(), 200);
  auto reply = ReadAtMost(**res, 65536);
  ASSERT_TRUE(reply.ok()) << reply.error().Message();
  EXPECT_NE(reply->find(R"("size":4194304)"), std::string::npos) << *reply;
}

TEST(FileEndpoint, CertificateValidForTheHostByTheRootsIsAccepted) {
  auto ca = fakeserver::MakeCA("files test ca");
  auto roots = std::make_shared<signal::CertPool>();
  roots->AddCert(ca.cert.get());
  FilesHarnessOptions o;
  o.roots = roots;
  FilesHarness f(o);
  ASSERT_TRUE(f.side);
  f.files->Put("a", {"x", "text/plain", ""});
  f.h.server.SetCertificate(fakeserver::MakeLeaf(fakeserver::Names({"localhost"}, {"127.0.0.1"}), &ca));
  auto [data, res] = f.Download("a", 0);
  EXPECT_FALSE(res.err) << res.err.Message();
  EXPECT_EQ(data, "x");
}

}  // namespace
}  // namespace voxharbor::core::testing
