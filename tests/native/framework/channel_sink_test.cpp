// A binary answer's bytes wait in the page's sink until the page fetches them,
// piece by piece and in order. Whatever else happens to them (a request out of
// order, the page replaced) they must not stay held: they can be a package of
// up to a gibibyte.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/gtk/app_impl.h"

namespace velmo {
namespace {

// Bytes of two whole pieces and a short third, no two pieces alike.
std::shared_ptr<const Bytes> three_pieces() {
  auto bytes = std::make_shared<Bytes>(2 * kBytesPieceSize + 5);
  for (std::size_t at = 0; at < bytes->size(); ++at) (*bytes)[at] = static_cast<std::uint8_t>(at / 7);
  return bytes;
}

// The sink does not touch its view for binary answers; no window is needed.
std::shared_ptr<PageChannelSink> sink_without_view() { return std::make_shared<PageChannelSink>(nullptr); }

// The piece's bytes, or nullopt when the sink gave none.
std::optional<Bytes> take(PageChannelSink& sink, const std::string& path) {
  GBytes* piece = sink.take_answer_piece(path);
  if (!piece) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(piece, &size));
  Bytes copy(data, data + size);
  g_bytes_unref(piece);
  return copy;
}

Bytes piece_of(const Bytes& bytes, std::size_t index) {
  const std::size_t offset = index * kBytesPieceSize;
  return Bytes(bytes.begin() + offset, bytes.begin() + std::min(bytes.size(), offset + kBytesPieceSize));
}

TEST(AnswerBytes, AreHandedOverInOrderOnceAndDroppedAtAnyOtherRequest) {
  struct Request {
    std::string piece;       // what follows the bytes' path and "/"
    std::optional<int> gets;  // the index of the piece it gets, or nothing
  };
  struct Case {
    const char* name;
    std::vector<Request> requests;
    bool still_held;
  } cases[] = {
      {"the pieces in order, then the first again",
       {{"0", 0}, {"1", 1}, {"2", 2}, {"0", std::nullopt}}, false},
      {"the first two pieces: the rest waits", {{"0", 0}, {"1", 1}}, true},
      {"a piece skipped", {{"0", 0}, {"2", std::nullopt}, {"1", std::nullopt}}, false},
      {"a piece asked for twice", {{"0", 0}, {"0", std::nullopt}, {"1", std::nullopt}}, false},
      {"a read given up", {{"0", 0}, {"drop", std::nullopt}, {"1", std::nullopt}}, false},
      {"a piece past the end", {{"3", std::nullopt}, {"0", std::nullopt}}, false},
      {"a number with more after it", {{"0x", std::nullopt}, {"0", std::nullopt}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sink = sink_without_view();
    const std::shared_ptr<const Bytes> bytes = three_pieces();
    const std::optional<std::string> path = sink->keep_answer_bytes(bytes);
    ASSERT_TRUE(path);
    for (const Request& request : c.requests) {
      SCOPED_TRACE(request.piece);
      const std::optional<Bytes> got = take(*sink, *path + "/" + request.piece);
      ASSERT_EQ(got.has_value(), request.gets.has_value());
      if (got) {
        EXPECT_EQ(*got, piece_of(*bytes, static_cast<std::size_t>(*request.gets)));
      }
    }
    // The caller's own reference, and the sink's while it holds them.
    EXPECT_EQ(bytes.use_count(), c.still_held ? 2 : 1);
  }
}

TEST(AnswerBytes, GoWithThePageThatDidNotFetchThem) {
  const auto sink = sink_without_view();
  const std::shared_ptr<const Bytes> bytes = three_pieces();
  const std::optional<std::string> path = sink->keep_answer_bytes(bytes);
  ASSERT_TRUE(path);
  ASSERT_TRUE(take(*sink, *path + "/0"));
  EXPECT_EQ(bytes.use_count(), 2);

  sink->close();
  EXPECT_EQ(bytes.use_count(), 1);
  EXPECT_FALSE(take(*sink, *path + "/1"));
  EXPECT_FALSE(sink->keep_answer_bytes(bytes));
  EXPECT_EQ(bytes.use_count(), 1);
}

// Bytes a page sent ahead of a call it never made go with the page too, and a
// piece that comes after the page is gone is refused.
TEST(CallBytesOfAPage, GoWithThePage) {
  const auto sink = sink_without_view();
  const Bytes piece(kBytesPieceSize);
  const std::string whole = std::to_string(kBytesPieceSize) + "/0";
  ASSERT_FALSE(sink->keep_call_piece("4d9c1a52/" + whole, piece));
  sink->close();
  EXPECT_FALSE(sink->take_call_bytes("4d9c1a52"));
  EXPECT_EQ(sink->keep_call_piece("5e0d2b63/" + whole, piece), "The page that sent the bytes is gone");
  EXPECT_FALSE(sink->take_call_bytes("5e0d2b63"));
}

}  // namespace
}  // namespace velmo
