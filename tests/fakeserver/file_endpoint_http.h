// FileConnection: what the file endpoint serves a request on, for the fake
// server's connection handler and the endpoint itself.
#pragma once

#include <memory>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "tests/fakeserver/file_endpoint.h"

namespace voxharbor::fakeserver {

struct FileConnection {
  using Stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

  Stream& stream;
  boost::beast::flat_buffer& buffer;  // bytes read beyond the request so far
  std::unique_ptr<Parser> parser;     // the next request, read up to its headers
  Request request;                    // the request being answered
};

// NewFileRequestParser: a parser for one request, taking uploads of up to
// 64 MiB.
inline std::unique_ptr<FileConnection::Parser> NewFileRequestParser() {
  auto p = std::make_unique<FileConnection::Parser>();
  p->body_limit(64u << 20);
  return p;
}

}  // namespace voxharbor::fakeserver
