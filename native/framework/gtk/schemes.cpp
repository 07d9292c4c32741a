// The app origin velmo://localhost and the command channel ipc://localhost.
#include <libsoup/soup.h>

#include <string>

#include "framework/gtk/app_impl.h"

namespace velmo {

namespace {

constexpr const char* kAppOrigin = "velmo://localhost";

void finish(WebKitURISchemeRequest* request, int status, const std::string& body, const char* content_type,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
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

const std::vector<std::pair<std::string, std::string>> kCorsHeaders = {
    {"Access-Control-Allow-Origin", kAppOrigin},
    {"Access-Control-Allow-Methods", "POST, OPTIONS"},
    {"Access-Control-Allow-Headers", "Content-Type"},
};

// Answers one command call on the main thread, exactly once.
class SchemeResponder : public TextResponder {
 public:
  SchemeResponder(WebKitURISchemeRequest* request, std::shared_ptr<PageChannelSink> sink)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), sink_(std::move(sink)) {}
  ~SchemeResponder() override { reject("command dropped without an answer"); }

 private:
  void send(bool success, std::string body) override {
    auto* request = request_;
    request_ = nullptr;
    on_main([request, success, body = std::move(body), sink = sink_] {
      sink->when_delivered([request, success, body] {
        finish(request, success ? 200 : 400, body, success ? "application/json" : "text/plain", kCorsHeaders);
        g_object_unref(request);
      });
    });
  }

  WebKitURISchemeRequest* request_;
  std::shared_ptr<PageChannelSink> sink_;
};

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buffer[65536];
  gssize n;
  while ((n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0) body.append(buffer, n);
  g_object_unref(stream);
  return body;
}

bool is_bytes_body(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
  return type && std::string(type).rfind("application/octet-stream", 0) == 0;
}

std::string command_name(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string name = path && *path == '/' ? path + 1 : (path ? path : "");
  char* decoded = g_uri_unescape_string(name.c_str(), nullptr);
  if (decoded) {
    name = decoded;
    g_free(decoded);
  }
  return name;
}

void serve_app_origin(WebKitURISchemeRequest* request, gpointer data) {
  auto& impl = *static_cast<App::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse answer = answer_asset_request(*impl.assets, path ? path : "/", impl.config.content_security_policy);
  std::vector<std::pair<std::string, std::string>> headers;
  if (answer.content_security_policy) headers.emplace_back("Content-Security-Policy", *answer.content_security_policy);
  finish(request, 200, answer.body, answer.mime_type.c_str(), headers);
}

void serve_ipc(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<App::Impl*>(data)->handle_ipc(request);
}

}  // namespace

bool App::Impl::from_app_origin(WebKitWebView* from) const {
  const char* uri = from ? webkit_web_view_get_uri(from) : nullptr;
  return uri && std::string(uri).rfind(std::string(kAppOrigin) + "/", 0) == 0;
}

void App::Impl::handle_ipc(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::string(method) == "OPTIONS") {
    finish(request, 204, "", "text/plain", kCorsHeaders);
    return;
  }
  const std::string name = command_name(request);
  auto sink = current_sink();
  auto responder = std::make_shared<SchemeResponder>(request, sink);
  if (!from_app_origin(webkit_uri_scheme_request_get_web_view(request))) {
    responder->reject("Command " + name + " not allowed by ACL");
    return;
  }
  Result<InvokeBody> body = read_invoke_body(name, read_body(request), is_bytes_body(request));
  if (!body) return responder->reject(body.error());
  Invoke invoke(name, std::move(*body), responder, sink, owner);
  invoke.run_guarded([&](Invoke& call) {
    if (name.rfind("plugin:", 0) == 0) return handle_plugin_command(name, std::move(call));
    if (!command_handler || !command_handler(call)) responder->reject("Command " + name + " not found");
  });
}

void register_schemes(App::Impl& impl) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "velmo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velmo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
  webkit_web_context_register_uri_scheme(impl.context, "velmo", serve_app_origin, &impl, nullptr);
  webkit_web_context_register_uri_scheme(impl.context, "ipc", serve_ipc, &impl, nullptr);
}

}  // namespace velmo
