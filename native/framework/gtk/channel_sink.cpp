#include "framework/gtk/app_impl.h"

namespace velmo {

namespace {
// One evaluation carries at most this much script; the rest follows next idle.
constexpr std::size_t kMaxBatchBytes = 4 << 20;
}  // namespace

bool PageChannelSink::deliver(std::uint64_t channel_id, std::string event_json) {
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  queue_.push_back({channel_id, std::move(event_json)});
  if (!flush_scheduled_) {
    flush_scheduled_ = true;
    auto* keep = new std::shared_ptr<PageChannelSink>(shared_from_this());
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
      (*static_cast<std::shared_ptr<PageChannelSink>*>(data))->flush();
      return G_SOURCE_REMOVE;
    }, keep, [](gpointer data) { delete static_cast<std::shared_ptr<PageChannelSink>*>(data); });
  }
  return true;
}

void PageChannelSink::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
  queue_.clear();
}

void PageChannelSink::flush() {
  std::vector<QueuedEvent> batch;
  {
    std::lock_guard lock(mutex_);
    std::size_t bytes = 0, count = 0;
    while (count < queue_.size() && bytes < kMaxBatchBytes) bytes += queue_[count++].json.size();
    batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.begin() + count));
    queue_.erase(queue_.begin(), queue_.begin() + count);
    flush_scheduled_ = !queue_.empty();
    if (flush_scheduled_) {
      auto* keep = new std::shared_ptr<PageChannelSink>(shared_from_this());
      g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<PageChannelSink>*>(data))->flush();
        return G_SOURCE_REMOVE;
      }, keep, [](gpointer data) { delete static_cast<std::shared_ptr<PageChannelSink>*>(data); });
    }
    if (!open_ || batch.empty()) return;
  }
  const std::string script = delivery_script(batch);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace velmo
