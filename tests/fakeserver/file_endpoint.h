// FileEndpoint: the fake server's HTTPS file endpoint ("/api/files" on the
// same port as the signaling WebSocket) with scriptable misbehaviour.
//
//   auto files = std::make_shared<fakeserver::FileEndpoint>();
//   server.SetFileEndpoint(files);
//   files->AllowToken("t1");                       // "Bearer t1" is accepted
//   files->Put("abc", {"hello", "text/plain", "attachment; filename=a.txt"});
//   fakeserver::FileBehavior b;
//   b.stallAfterHeaders = true;                    // headers, then silence
//   b.hold = true;                                 // headers, then the body after Release()
//   files->SetBehavior(b);
//   files->Requests();                             // what the client sent
//
// GET and HEAD "/api/files/<id>" answer with the stored file; POST
// "/api/files" stores the body under a new id and answers with the
// Attachment JSON. A request without an allowed token gets 401 with a
// JSON Error. Connections stay open for further requests (keep-alive).
// Thread-safe; the serving runs on the fake server's I/O thread.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace voxharbor::fakeserver {

// StoredFile: a file the endpoint serves.
struct StoredFile {
  std::string data;
  std::string type = "application/octet-stream";  // "Content-Type"; "" leaves it out
  std::string disposition;                        // "Content-Disposition"; "" leaves it out
};

// FileBehavior: how the endpoint answers the next requests.
struct FileBehavior {
  int unauthorized = 0;           // the next N requests get 401 whatever their token
  std::string unauthorizedBody = R"({"code":"auth_failed","msg":"bad token"})";
  std::optional<int> status;      // answer every request with this status...
  std::string statusBody;         // ...and body
  std::string location;           // with a "Location" header when not empty
  bool stallAfterHeaders = false; // send the headers of a download, then nothing
  std::chrono::milliseconds trickle{0};  // send a download's body one byte per period...
  int64_t trickleAfter = 0;       // ...after sending this many bytes at once
  int64_t extraBytes = 0;         // send this many bytes beyond the announced length
  int64_t missingBytes = 0;       // announce this many more bytes than are sent, then close
  bool noLength = false;          // no Content-Length: the body ends with the connection
  std::string contentEncoding;    // a "Content-Encoding" header on downloads
  std::optional<std::string> uploadReply;  // the body of a 200 upload answer
  std::chrono::milliseconds delay{0};      // wait before answering
  std::chrono::milliseconds holdBody{0};   // read a request's body only this long after its headers
  bool hold = false;  // send the headers of a download, then the body only after Release
};

// FileRequestRecord: one request as the endpoint received it.
struct FileRequestRecord {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string Header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

// The HTTP connection a request arrived on (file_endpoint_http.h); opaque
// here so that tests including the fake server do not compile Beast.
struct FileConnection;

class FileEndpoint {
 public:
  void Put(const std::string& id, StoredFile f);
  void SetBehavior(FileBehavior b);
  void AllowToken(const std::string& token);
  std::vector<FileRequestRecord> Requests() const;
  // Uploaded: the body of the file stored under id ("" when none).
  std::optional<StoredFile> Stored(const std::string& id) const;
  // WaitRequests waits until n requests arrived.
  bool WaitRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Held: downloads waiting for Release now (FileBehavior::hold);
  // WaitHeld waits until n are.
  std::size_t Held() const;
  bool WaitHeld(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Release lets every held download go on, and later ones are not held.
  void Release();

  // Serve answers req and then further requests on the same connection
  // until it closes. Runs on the server's I/O thread.
  boost::asio::awaitable<void> Serve(FileConnection& c);

 private:
  // readBody reads the rest of the request whose headers c.parser holds
  // into c.request; false when the connection failed.
  boost::asio::awaitable<bool> readBody(FileConnection& c);
  boost::asio::awaitable<bool> answer(FileConnection& c);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Shared with the answers in flight, so a big file is not copied per request.
  std::map<std::string, std::shared_ptr<const StoredFile>> files_;
  std::set<std::string> tokens_;
  FileBehavior behavior_;
  std::vector<FileRequestRecord> requests_;
  int nextID_ = 1;
  std::size_t held_ = 0;
  bool released_ = false;
};

}  // namespace voxharbor::fakeserver
