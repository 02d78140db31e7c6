// FileConnection: what the file endpoint serves a request on, for the fake
// server's connection handler and the endpoint itself.
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "tests/fakeserver/file_endpoint.h"

namespace voxharbor::fakeserver {

struct FileConnection {
  using Stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
  using Request = boost::beast::http::request<boost::beast::http::string_body>;

  Stream& stream;
  boost::beast::flat_buffer& buffer;  // bytes read beyond the request so far
  Request request;                    // the request being answered
};

}  // namespace voxharbor::fakeserver
