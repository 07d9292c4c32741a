// Command calls from the page: one script message per call, answered through
// the message's reply. A script message stays inside the web view's own
// connection, where a request for a custom scheme takes the whole road of a
// network load.
#include <string>

#include "framework/gtk/app_impl.h"

namespace velmo {

namespace {

// The page's window.webkit.messageHandlers.<name>; the host script is its only caller.
constexpr const char* kCommandHandler = "velmoInvoke";

// Answers one command call on the main thread, exactly once.
class ReplyResponder : public TextResponder {
 public:
  ReplyResponder(WebKitScriptMessageReply* reply, JSCContext* context, std::shared_ptr<PageChannelSink> sink)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        sink_(std::move(sink)) {}
  ~ReplyResponder() override { reject("command dropped without an answer"); }
  // The channels the call carries: its answer follows their events.
  void follow_channels(std::vector<std::uint64_t> channel_ids) { channel_ids_ = std::move(channel_ids); }

 private:
  using Reply = std::function<void(WebKitScriptMessageReply*, JSCContext*)>;

  void send(bool success, std::string body) override {
    deliver([success, body = std::move(body)](WebKitScriptMessageReply* reply, JSCContext* context) {
      if (success) {
        // JSON text holds no NUL: the C string is the whole answer.
        JSCValue* value = jsc_value_new_string(context, body.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        return_error(reply, body);
      }
    });
  }

  // The reply carries only JSON-like values, and bytes turned into text or
  // numbers would cost many times their size on both sides of it: the reply
  // names where the page fetches the bytes instead, as {bytes: path, pieces}.
  void send_bytes(Bytes bytes) override {
    std::shared_ptr<const Bytes> held = std::make_shared<const Bytes>(std::move(bytes));
    deliver([held, sink = sink_](WebKitScriptMessageReply* reply, JSCContext* context) {
      const std::optional<std::string> path = sink->keep_answer_bytes(held);
      if (!path) return return_error(reply, "The page that asked is gone");
      const std::string where = Json{{"bytes", *path}, {"pieces", bytes_piece_count(held->size())}}.dump();
      JSCValue* value = jsc_value_new_from_json(context, where.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    });
  }

  static void return_error(WebKitScriptMessageReply* reply, const std::string& text) {
    // A body's failure text may quote bytes from the system that are not UTF-8.
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    webkit_script_message_reply_return_error_message(reply, valid);
    g_free(valid);
  }

  // Replies on the main thread once the call's channel events are handled.
  void deliver(Reply answer) {
    auto* reply = reply_;
    auto* context = context_;
    reply_ = nullptr;
    context_ = nullptr;
    on_main([reply, context, answer = std::move(answer), sink = sink_, channels = channel_ids_] {
      sink->when_delivered(channels, [reply, context, answer] {
        answer(reply, context);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::shared_ptr<PageChannelSink> sink_;
  std::vector<std::uint64_t> channel_ids_;
};

// The keys of the arguments that look like channel references.
std::vector<std::string> channel_keys(const Json& arguments) {
  std::vector<std::string> keys;
  if (!arguments.is_object()) return keys;
  for (const auto& [key, value] : arguments.items()) {
    if (value.is_string() && value.get_ref<const std::string&>().rfind(kChannelPrefix, 0) == 0) keys.push_back(key);
  }
  return keys;
}

std::vector<std::uint64_t> channel_ids(const Invoke& invoke, const std::vector<std::string>& keys) {
  std::vector<std::uint64_t> ids;
  for (const std::string& key : keys) {
    if (auto channel = invoke.channel(key)) ids.push_back(channel->id());
  }
  return ids;
}

// A text member of the message, or the empty text. Only a text is converted:
// turning anything else into text would run script over a value the page
// built, which may be nested far too deep.
std::string text_member(JSCValue* message, const char* name) {
  if (!jsc_value_is_object(message)) return {};
  JSCValue* member = jsc_value_object_get_property(message, name);
  std::string text;
  if (jsc_value_is_string(member)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(member);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    text.assign(data ? data : "", size);
    g_bytes_unref(bytes);
  }
  g_object_unref(member);
  return text;
}

bool flag_member(JSCValue* message, const char* name) {
  if (!jsc_value_is_object(message)) return false;
  JSCValue* member = jsc_value_object_get_property(message, name);
  const bool set = jsc_value_is_boolean(member) && jsc_value_to_boolean(member);
  g_object_unref(member);
  return set;
}

gboolean on_command_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer data) {
  static_cast<App::Impl*>(data)->handle_command(message, reply);
  return TRUE;
}

}  // namespace

// The message is {command, body, bytes}: the body is the arguments' JSON text;
// a call with a raw byte body sends only the flag, as no command reads raw bytes.
void App::Impl::handle_command(JSCValue* message, WebKitScriptMessageReply* reply) {
  const std::string name = text_member(message, "command");
  auto sink = current_sink();
  auto responder = std::make_shared<ReplyResponder>(reply, jsc_value_get_context(message), sink);
  if (!from_app_origin(view)) {
    responder->reject("Command " + name + " not allowed by ACL");
    return;
  }
  Result<InvokeBody> body = read_invoke_body(name, text_member(message, "body"), flag_member(message, "bytes"));
  if (!body) return responder->reject(body.error());
  const std::vector<std::string> keys = channel_keys(body->arguments);
  Invoke invoke(name, std::move(*body), responder, sink, owner);
  responder->follow_channels(channel_ids(invoke, keys));
  invoke.run_guarded([&](Invoke& call) {
    if (name.rfind("plugin:", 0) == 0) return handle_plugin_command(name, std::move(call));
    if (!command_handler || !command_handler(call)) responder->reject("Command " + name + " not found");
  });
}

void register_command_messages(App::Impl& impl, WebKitUserContentManager* content) {
  const std::string signal = std::string("script-message-with-reply-received::") + kCommandHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_command_message), &impl);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kCommandHandler, nullptr);
}

}  // namespace velmo
