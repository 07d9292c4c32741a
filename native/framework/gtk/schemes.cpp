// The app origin velmo://localhost.
#include <libsoup/soup.h>

#include <optional>
#include <string>
#include <string_view>

#include "framework/gtk/app_impl.h"

namespace velmo {

namespace {

constexpr const char* kAppOrigin = "velmo://localhost";

// Takes over the caller's reference to bytes and releases it at the end, so callers pass a fresh
// or owned GBytes and must not use it afterwards. The stream holds its own reference, which keeps
// the data alive while WebKit reads it.
void finish(WebKitURISchemeRequest* request, int status, GBytes* bytes, const char* content_type,
            const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_with_text(WebKitURISchemeRequest* request, int status, const std::string& text) {
  // g_bytes_new copies the text, so the answer does not depend on the caller's string.
  finish(request, status, g_bytes_new(text.data(), text.size()), "text/plain");
}

// The request's body, when it holds at most `limit` bytes.
std::optional<Bytes> body_within(WebKitURISchemeRequest* request, std::size_t limit) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  Bytes bytes;
  if (!body) return bytes;
  // The one extra byte tells a full body from one that is too long. With a limit of 4 the buffer
  // holds 5: a body of 4 bytes reads 4 and passes, one of 9 reads 5 and is refused without reading
  // the rest. A request without a body has already returned as empty bytes, not as a failure.
  bytes.resize(limit + 1);
  gsize size = 0;
  const bool read = g_input_stream_read_all(body, bytes.data(), bytes.size(), &size, nullptr, nullptr);
  g_object_unref(body);
  if (!read || size > limit) return std::nullopt;
  bytes.resize(size);
  return bytes;
}

// A piece of the bytes a call sends comes as a PUT; any other request there
// gives the bytes up.
void receive_call_piece(App::Impl& impl, WebKitURISchemeRequest* request, std::string_view where) {
  const auto sink = impl.current_sink();
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::string_view(method) != "PUT") {
    sink->drop_call_bytes(where);
    return finish_with_text(request, 404, "");
  }
  // From here, refused holds the reason for a 400 answer and is empty when the piece was kept.
  const std::optional<Bytes> piece = body_within(request, kBytesPieceSize);
  std::optional<std::string> refused = piece ? sink->keep_call_piece(where, *piece)
                                             : "A piece of the bytes sent with a call could not be read";
  // With one piece unreadable the whole can no longer be complete, so the pieces kept under this
  // address are given up too.
  if (!piece) sink->drop_call_bytes(where);
  if (refused) return finish_with_text(request, 400, *refused);
  finish_with_text(request, 200, "");
}

void serve_app_origin(WebKitURISchemeRequest* request, gpointer data) {
  auto& impl = *static_cast<App::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The two byte paths are tested before the assets, so an asset whose path starts with either
  // prefix would not be reached. The sink gets only what follows the prefix here, but the whole
  // path for answer pieces below.
  if (path && std::string_view(path).starts_with(kCallBytesPath)) {
    return receive_call_piece(impl, request, std::string_view(path).substr(kCallBytesPath.size()));
  }
  if (path && std::string_view(path).starts_with(kAnswerBytesPath)) {
    GBytes* piece = impl.current_sink()->take_answer_piece(path);
    if (!piece) return finish(request, 404, g_bytes_new(nullptr, 0), "text/plain");
    // The reference to the piece passes to finish, which releases it.
    return finish(request, 200, piece, "application/octet-stream");
  }
  // A request without a path is served as "/". The status below is 200 whatever
  // answer_asset_request returns.
  AssetResponse answer = answer_asset_request(*impl.assets, path ? path : "/", impl.config.content_security_policy);
  std::vector<std::pair<std::string, std::string>> headers;
  if (answer.content_security_policy) headers.emplace_back("Content-Security-Policy", *answer.content_security_policy);
  finish(request, 200, g_bytes_new(answer.body.data(), answer.body.size()), answer.mime_type.c_str(), headers);
}

}  // namespace

bool App::Impl::from_app_origin(WebKitWebView* from) const {
  const char* uri = from ? webkit_web_view_get_uri(from) : nullptr;
  return uri && std::string(uri).rfind(std::string(kAppOrigin) + "/", 0) == 0;
}

void register_schemes(App::Impl& impl) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.context);
  // Secure keeps the scheme from counting as insecure content, and CORS-enabled lets pages send it
  // cross-origin requests that follow the CORS rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, "velmo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velmo");
  // impl is handed over without a destroy callback, so it must outlive the requests of this
  // context.
  webkit_web_context_register_uri_scheme(impl.context, "velmo", serve_app_origin, &impl, nullptr);
}

}  // namespace velmo
