#pragma once
// Private state of the GTK + WebKitGTK backend.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/answer_gate.h"
#include "framework/app.h"
#include "framework/assets.h"
#include "framework/byte_sizes.h"
#include "framework/call_bytes.h"
#include "framework/channel_batch.h"
#include "framework/invoke.h"
#include "framework/task_pool.h"

namespace velmo {

// Where the app origin serves the bytes of binary answers; no page file lies there.
inline constexpr std::string_view kAnswerBytesPath = "/.answer-bytes/";
// Where the page sends the bytes of a call's Blob arguments before the call.
inline constexpr std::string_view kCallBytesPath = "/.call-bytes/";

// Channel events for one page load, delivered on the main thread in batches,
// and the bytes of its binary answers until the page fetches them.
class PageChannelSink : public ChannelSink, public std::enable_shared_from_this<PageChannelSink> {
 public:
  explicit PageChannelSink(WebKitWebView* view) : view_(view) {}
  bool deliver(std::uint64_t channel_id, std::string event_json) override;
  void close();  // the page was replaced: later sends are dropped
  // Runs `answer` on the main thread once every event sent so far on the
  // call's channels has been handled by the page, so that a command's answer
  // never overtakes its own events nor waits for other channels' streams.
  void when_delivered(const std::vector<std::uint64_t>& channel_ids, std::function<void()> answer);
  // Keeps a binary answer's bytes for the page to fetch from the app origin,
  // piece by piece and in order at "<path>/<index>"; gives the path, or
  // nothing when the page is gone. What the page does not fetch goes with the page.
  std::optional<std::string> keep_answer_bytes(std::shared_ptr<const Bytes> bytes);
  // The piece that an app-origin path names, without a copy; the bytes go
  // once their last piece is taken. Null when nothing is kept there. Any
  // request under the bytes' path but the next piece's drops them: a read
  // that failed or was given up never fetches the rest.
  GBytes* take_answer_piece(std::string_view path);
  // A piece of the bytes that the page sends ahead of a call, at the place
  // named after kCallBytesPath (see CallBytes); the failure text, or nothing.
  std::optional<std::string> keep_call_piece(std::string_view where, std::span<const std::uint8_t> piece);
  void drop_call_bytes(std::string_view where);
  std::optional<Bytes> take_call_bytes(std::string_view id) override;

 private:
  void flush();
  void schedule_flush_locked();
  void evaluation_finished();

  std::mutex mutex_;
  WebKitWebView* view_;
  bool open_ = true;
  bool flush_scheduled_ = false;
  bool in_flight_ = false;
  std::uint64_t in_flight_through_ = 0;  // sequence of the last event being evaluated
  std::vector<QueuedEvent> queue_;
  AnswerGate answers_;
  struct KeptBytes {
    std::shared_ptr<const Bytes> bytes;
    std::size_t next_piece = 0;
  };
  std::uint64_t last_bytes_id_ = 0;
  std::map<std::string, KeptBytes, std::less<>> answer_bytes_;  // by the path the page fetches
  CallBytes call_bytes_;
};

struct App::Impl {
  App* owner = nullptr;
  AppConfig config;
  const AssetTable* assets = nullptr;
  CommandHandler command_handler;
  SetupStep setup_step;
  std::function<void(WindowEvent&)> window_event_handler;
  std::function<void()> reopen_handler;
  std::function<void()> before_end_handler;
  std::map<std::string, std::shared_ptr<Plugin>> plugins;
  TaskPool tasks;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  std::shared_ptr<PageChannelSink> sink;  // main thread only
  mutable std::mutex sink_mutex;

  void create_window();
  std::shared_ptr<PageChannelSink> current_sink() const;
  void replace_sink();
  void emit_window_event(const std::string& name, const Json& payload);
  void handle_command(JSCValue* message, WebKitScriptMessageReply* reply);
  void handle_plugin_command(const std::string& name, Invoke invoke);
  bool handle_window_command(const std::string& command, Invoke& invoke);
  void notify_window_event(WindowEventKind kind);
  bool from_app_origin(WebKitWebView* view) const;
};

// Runs `work` on the main thread: at once when called there, else from the loop.
void on_main(std::function<void()> work);
void register_schemes(App::Impl& impl);
// Command calls from the page of this content manager's view.
void register_command_messages(App::Impl& impl, WebKitUserContentManager* content);
// False when another copy runs in this session; it has then been asked to reopen.
bool claim_single_instance(App::Impl& impl);
// Notifications for the app origin and nothing else for any page.
void grant_page_permissions(App::Impl& impl);
void connect_permission_requests(App::Impl& impl);
void connect_file_drop(App::Impl& impl);
// The window loads only the app origin and opens no other window; its own menu opens and
// downloads nothing.
void guard_navigation(App::Impl& impl);
void create_tray_icon(App::Impl& impl, TrayOptions options);

}  // namespace velmo
