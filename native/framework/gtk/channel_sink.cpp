/*
 * Collects channel events from any thread and feeds them to the page as a chain of script
 * evaluations, one at a time. deliver queues an event and schedules an idle flush; flush evaluates
 * a batch; evaluation_finished schedules the next and releases the command answers that waited for
 * those events. Binary answers are kept here as well, until the page has fetched their pieces in
 * order. Answers run after the mutex is released, because they may call back into the sink. Once
 * closed, a sink stays closed.
 */
#include <algorithm>
#include <charconv>

#include "framework/gtk/app_impl.h"

namespace velmo {

namespace {
// One evaluation carries at most this much script; the rest follows next idle.
// A page busy with one large evaluation also holds up every command answer
// behind it: a quarter of a megabyte keeps the stream's rate and lets answers
// through a few times sooner than a whole megabyte did.
constexpr std::size_t kMaxBatchBytes = 1 << 18;
}  // namespace

bool PageChannelSink::deliver(std::uint64_t channel_id, std::string event_json) {
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  // The number is drawn under the same lock as the push, so the queue is sorted by sequence. flush
  // relies on this when it takes the last event's number as the highest of its batch.
  const std::uint64_t sequence = answers_.queued(channel_id);
  queue_.push_back({channel_id, std::move(event_json), sequence});
  schedule_flush_locked();
  return true;
}

void PageChannelSink::close() {
  std::vector<AnswerGate::Answer> ready;
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    queue_.clear();
    answer_bytes_.clear();
    call_bytes_.clear();
    // Answers still waiting are released, not lost, so their calls get a reply. They run below,
    // outside the lock: a binary answer calls keep_answer_bytes, which would block on this mutex.
    ready = answers_.release_all();
  }
  for (auto& answer : ready) answer();
}

void PageChannelSink::when_delivered(const std::vector<std::uint64_t>& channel_ids, std::function<void()> answer) {
  std::optional<AnswerGate::Answer> now;
  {
    std::lock_guard lock(mutex_);
    if (!open_) {
      now = std::move(answer);
    } else {
      // hold gives the answer back when it need not wait; otherwise it keeps it and `now` stays
      // empty. On a closed sink nothing more will be handled, so the answer runs at once.
      now = answers_.hold(channel_ids, std::move(answer));
    }
  }
  if (now) (*now)();
}

std::optional<std::string> PageChannelSink::keep_answer_bytes(std::shared_ptr<const Bytes> bytes) {
  std::lock_guard lock(mutex_);
  if (!open_) return std::nullopt;
  // The first answer gets "/.answer-bytes/1", and the page then asks for "/.answer-bytes/1/0",
  // "/.answer-bytes/1/1" and so on.
  std::string path = std::string(kAnswerBytesPath) + std::to_string(++last_bytes_id_);
  answer_bytes_.emplace(path, KeptBytes{std::move(bytes)});
  return path;
}

GBytes* PageChannelSink::take_answer_piece(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return nullptr;
  std::lock_guard lock(mutex_);
  const auto found = answer_bytes_.find(path.substr(0, slash));
  if (found == answer_bytes_.end()) return nullptr;
  KeptBytes& kept = found->second;
  std::size_t index = 0;
  const auto [end, error] = std::from_chars(path.data() + slash + 1, path.data() + path.size(), index);
  // The whole text after the slash has to be the number of the next piece. With piece 2 due, "1",
  // "3", "2x" and an empty text all drop the bytes.
  if (error != std::errc() || end != path.data() + path.size() || index != kept.next_piece) {
    answer_bytes_.erase(found);
    return nullptr;
  }
  // Each piece carries its own share of the bytes, so they survive the erase below and a close
  // while WebKit is still reading.
  auto* bytes = new std::shared_ptr<const Bytes>(kept.bytes);
  const std::size_t size = (*bytes)->size();
  // After the last piece the entry goes and `kept` dangles, so nothing below uses it.
  if (++kept.next_piece == bytes_piece_count(size)) answer_bytes_.erase(found);
  const std::size_t offset = index * kBytesPieceSize;
  // The last piece is cut to what remains: one byte beyond a full piece makes a second piece of
  // length 1.
  return g_bytes_new_with_free_func((*bytes)->data() + offset, std::min(kBytesPieceSize, size - offset),
                                    [](gpointer owned) { delete static_cast<std::shared_ptr<const Bytes>*>(owned); },
                                    bytes);
}

std::optional<std::string> PageChannelSink::keep_call_piece(std::string_view where, std::span<const std::uint8_t> piece) {
  std::lock_guard lock(mutex_);
  if (!open_) return "The page that sent the bytes is gone";
  return call_bytes_.keep_piece(where, piece);
}

void PageChannelSink::drop_call_bytes(std::string_view where) { call_bytes_.drop(where); }

std::optional<Bytes> PageChannelSink::take_call_bytes(std::string_view id) { return call_bytes_.take(id); }

// One evaluation is in flight at a time; events that arrive meanwhile wait
// and go together in the next one, so a fast sender gets large batches.
void PageChannelSink::schedule_flush_locked() {
  // The caller holds the mutex. A pending flush will pick up new events anyway, and a running
  // evaluation calls back here when it ends, so neither needs another idle source.
  if (flush_scheduled_ || in_flight_ || queue_.empty()) return;
  flush_scheduled_ = true;
  // The idle source owns a share of the sink, which may be replaced before the loop gets to it.
  auto* keep = new std::shared_ptr<PageChannelSink>(shared_from_this());
  // Always through the loop, never inline: the caller holds the lock.
  g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
    (*static_cast<std::shared_ptr<PageChannelSink>*>(data))->flush();
    return G_SOURCE_REMOVE;
  }, keep, [](gpointer data) { delete static_cast<std::shared_ptr<PageChannelSink>*>(data); });
}

void PageChannelSink::flush() {
  std::vector<QueuedEvent> batch;
  {
    std::lock_guard lock(mutex_);
    flush_scheduled_ = false;
    if (!open_) return;
    // The limit is tested before an event is added, so a batch can exceed it by its last event,
    // and a single oversized event still goes out. Of events of 200000, 100000 and 50000 bytes the
    // first two go together and the third waits.
    std::size_t bytes = 0, count = 0;
    while (count < queue_.size() && bytes < kMaxBatchBytes) bytes += queue_[count++].json.size();
    batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.begin() + count));
    queue_.erase(queue_.begin(), queue_.begin() + count);
    if (batch.empty()) return;
    // Set under the lock that took the batch, so a deliver on another thread cannot schedule a
    // second evaluation in between.
    in_flight_ = true;
    in_flight_through_ = batch.back().sequence;
  }
  // Built outside the lock, so senders are not held up while a large script is put together.
  const std::string script = delivery_script(batch);
  auto* keep = new std::shared_ptr<PageChannelSink>(shared_from_this());
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, [](GObject* view, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<std::shared_ptr<PageChannelSink>*>(data);
    // A failed evaluation gives null here but still counts as finished; otherwise one script error
    // would stall the queue and the answers behind it.
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
      g_object_unref(value);
    }
    (*self)->evaluation_finished();
    delete self;
  }, keep);
}

void PageChannelSink::evaluation_finished() {
  std::vector<AnswerGate::Answer> ready;
  {
    std::lock_guard lock(mutex_);
    in_flight_ = false;
    // This works only after in_flight_ is cleared. The next flush runs later from the loop, so
    // in_flight_through_ still names the finished batch in the line below.
    schedule_flush_locked();
    ready = answers_.handled(in_flight_through_);
  }
  for (auto& answer : ready) answer();
}

}  // namespace velmo
