/*
 * Judges the file endpoint's replies and works out the type and name of what they carry.
 * FileResponseError sorts a reply by its status: an accepted one stays open so that its body can
 * be read, a refused one is closed and becomes an error. For most refusals HTTPError builds that
 * error from the JSON in the body, or from ReasonPhrase when the body holds no usable one.
 * SniffContentType and DispositionName stand apart from this and work on plain strings.
 */
#include "client/core/files/file_response.h"

#include "base/context.h"
#include "base/format.h"
#include "base/json.h"
#include "base/mime_ext.h"
#include "base/mime_parse.h"
#include "base/mime_sniff.h"
#include "base/text.h"
#include "client/core/files/file_name.h"
#include "proto/messages.h"

namespace voxharbor::core {

const base::Error kErrFileNotFound = proto::NewError("not_found", "file not found");
const base::Error kErrFileTooBig = base::NewError("file is larger than allowed or announced");
// Built on the first call, since the order in which globals of different source files are
// initialised is not fixed and this error wraps one from base.
const base::Error& ErrDownloadStalled() {
  static const base::Error err = base::Wrap("download stalled", base::kErrDeadlineExceeded);
  return err;
}

// The views point at string literals, so they stay valid after the call. A status outside the
// table gives "".
std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

base::Error HTTPError(int status, std::string_view body) {
  proto::Error e;
  // Unmarshal returns an error, so the negation means the body was parsed. A code is needed too:
  // with status 502, an HTML page or "{}" ends as "file server: Bad Gateway".
  if (!base::json::Unmarshal(body, e) && !e.Code.empty()) {
    return proto::NewError(e.Code, e.Msg, e.RetryAfterMs);
  }
  return base::NewError("file server: " + std::string(ReasonPhrase(status)));
}

base::Error FileResponseError(HTTPResponse& res) {
  const int status = res.Status();
  if (status == 404) {
    res.Close();
    return kErrFileNotFound;
  }
  if (status >= 200 && status < 300) {
    const std::string raw = res.Header("Content-Encoding");
    // enc points into raw, so raw must outlive it.
    std::string_view enc = base::TrimSpace(raw);
    // The reply is left open here because the caller still has to read the body.
    if (enc.empty() || base::EqualFold(enc, "identity")) return {};
    res.Close();
    return base::NewError("file server: unexpected content encoding " + base::Quote(raw));
  }
  // The body has to be read before Close, as a closed reply cannot be read. A failed read counts
  // as an empty body, so the error then comes from the status alone. Redirects end here as well.
  auto body = ReadAtMost(res, kMaxReplyBody);
  res.Close();
  return HTTPError(status, body.ok() ? *body : std::string());
}

std::string SniffContentType(std::string_view name, std::string_view data) {
  std::string ct = base::SniffUnknown(data.substr(0, std::min(data.size(), base::kSniffLength)));
  // The sniffer gives essences; plain text is served with its charset.
  if (ct == base::kTextPlain) ct = "text/plain; charset=utf-8";
  // Only the two vaguest results are refined by the extension; image data named "a.txt" keeps its
  // image type. The prefix test still matches plain text after the charset was added.
  if (ct.starts_with(base::kOctetStream) || ct.starts_with(base::kTextPlain)) {
    std::string ext = base::ToLowerASCII(base::FileExtension(name));
    if (!ext.empty()) {
      // An unknown extension keeps the sniffed type.
      if (std::string t = base::TypeByExtension(ext); !t.empty()) return t;
    }
  }
  return ct;
}

std::string DispositionName(std::string_view value) {
  auto cd = base::ParseContentDisposition(value);
  if (!cd.ok()) return "";
  std::string name = cd->Filename();
  // Returning early keeps "no name given" apart from a real one, as SanitizeFilename would turn a
  // blank name into "file".
  if (base::TrimSpace(name).empty()) return "";
  return SanitizeFilename(name);
}

}  // namespace voxharbor::core
