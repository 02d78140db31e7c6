// The file tests' harness: a logged-in client core against the fake
// server with its file endpoint, and a server side that hands out file
// tokens and answers "self.update" on its own thread.
//
//   FilesHarness f;                       // connected, uploads up to 1000 bytes
//   f.files->Put("abc", {"hello", "text/plain"});
//   auto att = f.client().UploadFile("a.txt", "hi");
//   f.side->Tokens();                     // token requests answered so far
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "client/core/client.h"
#include "tests/fakeserver/file_endpoint.h"
#include "tests/session/harness.h"

namespace voxharbor::core::testing {

inline int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ServerSide answers the client's requests on a server session.
class ServerSide {
 public:
  ServerSide(SrvSession s, std::shared_ptr<fakeserver::FileEndpoint> files)
      : s_(std::move(s)), files_(std::move(files)) {
    thread_ = std::thread([this] { loop(); });
  }
  ~ServerSide() {
    stop_ = true;
    thread_.join();
  }

  // Tokens issued expire this far from the moment they are issued.
  std::atomic<int64_t> expiresInMs{3600 * 1000};
  // emptyToken: answer token requests with an empty token.
  std::atomic<bool> emptyToken{false};

  int Tokens() const { return tokens_.load(); }
  std::vector<std::string> SelfUpdates() const {
    std::lock_guard lk(mu_);
    return selfUpdates_;
  }

 private:
  void loop() {
    while (!stop_) {
      auto e = s_->NextEnvelope(std::chrono::milliseconds(50));
      if (!e) continue;
      if (e->t == "file.token") {
        int n = ++tokens_;
        std::string tok = emptyToken ? "" : "t" + std::to_string(n);
        if (!tok.empty()) files_->AllowToken(tok);
        s_->Reply(e->id, "{\"token\":\"" + tok + "\",\"expiresAt\":" +
                             std::to_string(NowMillis() + expiresInMs.load()) + "}");
      } else if (e->t == "self.update") {
        {
          std::lock_guard lk(mu_);
          selfUpdates_.push_back(e->d);
        }
        s_->Reply(e->id);
      }
    }
  }

  SrvSession s_;
  std::shared_ptr<fakeserver::FileEndpoint> files_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> tokens_{0};
  mutable std::mutex mu_;
  std::vector<std::string> selfUpdates_;
};

struct FilesHarnessOptions {
  int64_t maxUpload = 1000;
  base::Duration stall{};  // 0: the client's 60 s
  signal::Roots roots;
};

class FilesHarness {
 public:
  explicit FilesHarness(FilesHarnessOptions o = {}) : h(harnessOptions(o)) {
    h.server.SetFileEndpoint(files);
    proto::Welcome w = BasicWelcome();
    w.Limits.MaxUploadBytes = o.maxUpload;
    srv = h.Connected(w);
    if (srv) side = std::make_unique<ServerSide>(srv, files);
  }
  ~FilesHarness() {
    h.client->Shutdown();
    side.reset();
  }

  Client& client() { return *h.client; }
  std::string Address() const { return h.server.Address(); }

  // Download: a whole download into a string.
  std::pair<std::string, DownloadResult> Download(const std::string& id, int64_t max) {
    std::string out;
    DownloadResult r = h.client->DownloadFile(id, max, [&](std::string_view b) {
      out.append(b);
      return base::Error();
    });
    return {out, r};
  }

  std::shared_ptr<fakeserver::FileEndpoint> files = std::make_shared<fakeserver::FileEndpoint>();
  Harness h;
  SrvSession srv;
  std::unique_ptr<ServerSide> side;

 private:
  static HarnessOptions harnessOptions(const FilesHarnessOptions& o) {
    HarnessOptions ho;
    ho.requestTimeout = std::chrono::seconds(5);
    ho.downloadStall = o.stall;
    ho.roots = o.roots;
    return ho;
  }
};

}  // namespace voxharbor::core::testing
