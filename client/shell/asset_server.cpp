/*
 * Answers the page's custom-scheme requests from resources compiled into the program. Register
 * hooks Serve into a WebKit context; Serve checks the origin, offers "/srvfile/" paths to the
 * optional handler, then maps the cleaned path onto a resource below prefix_. Embedded files and
 * 404 answers both leave through finish, which is where the security policy header is added. A
 * handler that accepts a request bypasses finish and so must set its own headers.
 */
#include "client/shell/asset_server.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <mutex>

#include "client/shell/paths.h"

extern "C" void vh_shell_register_resource(void);

namespace voxharbor::shell {

namespace {

// Extensions are stored in lower case with their dot, because ContentTypeFor lowers the requested
// one before an exact comparison. An upper-case entry would never match.
struct TypeRow {
  std::string_view ext;
  std::string_view type;
};

constexpr TypeRow kTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".wasm", "application/wasm"},
    {".txt", "text/plain; charset=utf-8"},
    {".ogg", "audio/ogg"},
    {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"},
};

// Borrows body: the stream takes its own reference, so the caller still releases the one it holds.
// The type is set on the response and again among the headers, since the header set is supplied
// separately.
void finish(WebKitURISchemeRequest* request, int status, GBytes* body, const std::string& type,
            bool nosniff) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* resp =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string csp(kContentSecurityPolicy);
  soup_message_headers_replace(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  if (nosniff) soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

void notFound(WebKitURISchemeRequest* request) {
  // g_bytes_new_static keeps the pointer without copying, so the text needs static storage to
  // outlive the call.
  static constexpr std::string_view kBody = "404 page not found\n";
  GBytes* body = g_bytes_new_static(kBody.data(), kBody.size());
  finish(request, 404, body, "text/plain; charset=utf-8", true);
  g_bytes_unref(body);
}

}  // namespace

// Only a dot after the last slash starts an extension: "/a/APP.MIN.JS" is looked up as ".js",
// whereas "/v1.2/readme" has none. Missing and unknown extensions both give the generic binary
// type.
std::string ContentTypeFor(std::string_view path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext(path.substr(dot));
    for (char& c : ext) c = static_cast<char>(g_ascii_tolower(c));
    for (const TypeRow& row : kTypes) {
      if (row.ext == ext) return std::string(row.type);
    }
  }
  return "application/octet-stream";
}

void RegisterShellResources() {
  static std::once_flag once;
  std::call_once(once, [] { vh_shell_register_resource(); });
}

std::string UIResourcePrefix() {
  // Must come before the result is used, since the fallback prefix returned below has content only
  // once the shell's bundle is registered.
  RegisterShellResources();
  std::string index = std::string(kUIResourcePrefix) + "/index.html";
  if (g_resources_get_info(index.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr,
                           nullptr)) {
    return std::string(kUIResourcePrefix);
  }
  return std::string(kFallbackPrefix);
}

AssetServer::AssetServer(base::Logger log, std::string prefix)
    : log_(std::move(log)), prefix_(std::move(prefix)) {}

void AssetServer::Register(WebKitWebContext* context) {
  std::string scheme(kScheme);
  // The callback is a plain C function pointer, so the lambda captures nothing and gets the server
  // through the user data. No destroy function is passed, as the context does not own the server.
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<AssetServer*>(self)->Serve(request);
      },
      this, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
}

void AssetServer::Serve(WebKitURISchemeRequest* request) {
  // Only the page's own host: voxharbor://app/...
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string prefix = std::string(kOrigin) + "/";
  if (uri.substr(0, prefix.size()) != prefix) {
    notFound(request);
    return;
  }
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  // A true result means the handler has taken over the answer, possibly finishing it later on
  // another thread, so the request must not be touched again here.
  if (path.substr(0, 9) == "/srvfile/" && files_ && files_(request)) return;

  std::string clean = CleanPath(path.empty() ? "/" : path);
  if (clean == "/" || clean == ".") clean = "/index.html";
  // prefix_ is joined without a separator, so the path must bring its own slash: "/voxharbor/ui"
  // and "/assets/x.js" give "/voxharbor/ui/assets/x.js".
  if (clean.front() != '/') clean.insert(clean.begin(), '/');
  std::string resource = prefix_ + clean;
  // The lookup returns a reference that belongs to this function; it is released after finish,
  // whose stream holds its own.
  GBytes* data = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!data) {
    log_.Debug("asset not found", {{"path", clean}});
    notFound(request);
    return;
  }
  finish(request, 200, data, ContentTypeFor(clean), false);
  g_bytes_unref(data);
}

}  // namespace voxharbor::shell
