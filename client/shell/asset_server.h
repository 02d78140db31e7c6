// AssetServer: the "voxharbor" URI scheme that serves the page at
// voxharbor://app/ from an embedded GResource bundle.
//
//   AssetServer::Register(context, AssetServer::Make(log, "/voxharbor/ui"));
//   // voxharbor://app/           -> /voxharbor/ui/index.html
//   // voxharbor://app/assets/x.js -> /voxharbor/ui/assets/x.js (text/javascript)
//
// The scheme is registered secure and CORS-enabled, so the page has a real
// origin ("voxharbor://app"): CSP 'self', module scripts, workers and
// fonts work. Every answer, the 404 too, carries kContentSecurityPolicy.
// "/srvfile/" requests go to the file handler once one is set; until the
// core has one they fall through to the embedded files (404).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/log.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace voxharbor::shell {

inline constexpr std::string_view kScheme = "voxharbor";
inline constexpr std::string_view kOrigin = "voxharbor://app";
inline constexpr std::string_view kStartURL = "voxharbor://app/";

// kContentSecurityPolicy: only the page's own scripts, inline styles, data
// and blob pictures, blob media and workers, and connections to the page's
// origin and to the local video socket on 127.0.0.1.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; media-src 'self' blob:; font-src 'self' data:; "
    "connect-src 'self' ws://127.0.0.1:*; worker-src 'self' blob:; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// kUIResourcePrefix: where the web UI's bundle lives; kFallbackPrefix: the
// shell's own page that says the UI is not built.
inline constexpr std::string_view kUIResourcePrefix = "/voxharbor/ui";
inline constexpr std::string_view kFallbackPrefix = "/voxharbor/shell/fallback";

// ContentTypeFor: the media type served for a file name ("x.js" gives
// "text/javascript; charset=utf-8").
std::string ContentTypeFor(std::string_view path);

// UIResourcePrefix: kUIResourcePrefix when its index.html is registered,
// else kFallbackPrefix.
std::string UIResourcePrefix();

// RegisterShellResources registers the shell's own bundle (tray picture,
// fallback page). Idempotent.
void RegisterShellResources();

class AssetServer {
 public:
  // FileHandler takes a "/srvfile/" request and answers it itself
  // (webkit_uri_scheme_request_finish*), on any thread it likes; it returns
  // false to let the request fall through to the embedded files.
  using FileHandler = std::function<bool(WebKitURISchemeRequest*)>;

  AssetServer(base::Logger log, std::string prefix);

  // Register installs the scheme on context (main thread, before the
  // first page load). The server must outlive the context.
  void Register(WebKitWebContext* context);
  void SetFileHandler(FileHandler h) { files_ = std::move(h); }

  void Serve(WebKitURISchemeRequest* request);

 private:
  base::Logger log_;
  std::string prefix_;
  FileHandler files_;
};

}  // namespace voxharbor::shell
