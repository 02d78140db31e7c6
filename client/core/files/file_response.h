// The file endpoint's replies: the error values of file transfers, the
// reading of error replies, and the media type and name of a file.
//
//   if (base::Error err = core::FileResponseError(*res); err) return err;  // 404, 5xx, gzip
//   std::string name = core::DispositionName(res->Header("Content-Disposition"));
//   std::string type = core::SniffContentType("notes", bytes);             // "text/plain; charset=utf-8"
//
// Pure functions apart from reading and closing the response; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "client/core/files/file_http.h"

namespace voxharbor::core {

// kErrFileNotFound: the server's "not_found" Error {"not_found", "file not
// found"}; one shared value, found by identity.
extern const base::Error kErrFileNotFound;
// kErrFileTooBig: "file is larger than allowed or announced".
extern const base::Error kErrFileTooBig;
// ErrDownloadStalled: "download stalled: context deadline exceeded", a
// wrap of base::kErrDeadlineExceeded; one value, made on first use (the
// deadline error lives in another library's static data).
const base::Error& ErrDownloadStalled();

// kMaxReplyBody: bytes read at most of a JSON reply or an error body.
inline constexpr std::size_t kMaxReplyBody = 65536;

// ReasonPhrase: the standard reason phrase of an HTTP status, "" for an
// unknown one.
std::string_view ReasonPhrase(int status);

// HTTPError: the server's JSON Error when the body holds one with a code,
// else "file server: <reason phrase>".
base::Error HTTPError(int status, std::string_view body);

// FileResponseError: null for a 2xx reply without a content encoding
// (or "identity"); else closes the body and gives kErrFileNotFound (404),
// "file server: unexpected content encoding %q" (2xx), or HTTPError of the
// first 64 KiB of the body.
base::Error FileResponseError(HTTPResponse& res);

// SniffContentType: the sniffed media type of the first 512 bytes; when
// that is only "application/octet-stream" or plain text, the type of the
// name's extension (any case) where the table knows it.
std::string SniffContentType(std::string_view name, std::string_view data);

// DispositionName: the cleaned "filename" of a Content-Disposition value,
// "" when it has none or does not parse.
std::string DispositionName(std::string_view value);

}  // namespace voxharbor::core
