// The bytes a page sends ahead of a call come in pieces, each its own request.
// They reach the call whole and in order or not at all, and whatever goes
// wrong on the way leaves nothing held: they can be a video of hundreds of
// mebibytes.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/call_bytes.h"
#include "framework/invoke.h"

namespace velmo {
namespace {

// The id that place uses by default and that the tests hand to take.
constexpr const char* kId = "0b7e3c0a-5d1f-4c2e-9a47-3f1d2b6c8e90";

// Bytes of two whole pieces and a short third, no two pieces alike.
Bytes three_pieces() {
  // Values change every 7 bytes and repeat after 1792, which does not divide the piece size. With
  // pieces of 4 MiB the three start with 0, 146 and 36, so swapped pieces cannot pass as equal.
  Bytes bytes(2 * kBytesPieceSize + 5);
  for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<std::uint8_t>(at / 7);
  return bytes;
}

// Both limits are clamped to the size, so the third piece has 5 bytes and an index past the end
// gives an empty span instead of an invalid one. The span borrows from bytes, which must outlive
// it.
std::span<const std::uint8_t> piece_of(const Bytes& bytes, std::size_t index) {
  const std::size_t offset = std::min(bytes.size(), index * kBytesPieceSize);
  return std::span(bytes).subspan(offset, std::min(kBytesPieceSize, bytes.size() - offset));
}

// Builds "id/total/index", where total is the size of all pieces together. The index is text so
// that tests can also send "0x" or "drop".
std::string place(std::uint64_t total, const std::string& index, const std::string& id = kId) {
  return id + "/" + std::to_string(total) + "/" + index;
}

TEST(CallBytes, ReachTheCallWholeOnceOnlyWhenEveryPieceCameInOrder) {
  const Bytes bytes = three_pieces();
  const std::uint64_t total = bytes.size();
  const Bytes short_piece(10);
  struct Piece {
    std::string where;
    std::span<const std::uint8_t> data;
    bool kept;
  };
  // A refused piece also discards what was kept before it. In the skipped row piece 1 would have
  // been next in order, yet it is refused because piece 2 came too early.
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    bool taken;
  } cases[] = {
      {"every piece in order",
       {{place(total, "0"), piece_of(bytes, 0), true}, {place(total, "1"), piece_of(bytes, 1), true},
        {place(total, "2"), piece_of(bytes, 2), true}}, true},
      {"the last piece missing",
       {{place(total, "0"), piece_of(bytes, 0), true}, {place(total, "1"), piece_of(bytes, 1), true}}, false},
      {"a piece skipped",
       {{place(total, "0"), piece_of(bytes, 0), true}, {place(total, "2"), piece_of(bytes, 2), false},
        {place(total, "1"), piece_of(bytes, 1), false}}, false},
      {"the first piece twice",
       {{place(total, "0"), piece_of(bytes, 0), true}, {place(total, "0"), piece_of(bytes, 0), false},
        {place(total, "1"), piece_of(bytes, 1), false}}, false},
      {"a first piece shorter than a piece", {{place(total, "0"), short_piece, false}}, false},
      {"a last piece longer than the rest",
       {{place(total, "0"), piece_of(bytes, 0), true}, {place(total, "1"), piece_of(bytes, 1), true},
        {place(total, "2"), short_piece, false}}, false},
      {"a later piece naming another size",
       {{place(total, "0"), piece_of(bytes, 0), true}, {place(total + 1, "1"), piece_of(bytes, 1), false}}, false},
      {"a piece past the end",
       {{place(total, "0"), piece_of(bytes, 0), true}, {place(total, "1"), piece_of(bytes, 1), true},
        {place(total, "2"), piece_of(bytes, 2), true}, {place(total, "3"), short_piece, false}}, false},
      {"a later piece with no first", {{place(total, "1"), piece_of(bytes, 1), false}}, false},
      {"a place that is no number", {{place(total, "0x"), piece_of(bytes, 0), false}}, false},
      {"a place without its size", {{std::string(kId) + "/0", piece_of(bytes, 0), false}}, false},
      {"an id that could be a path", {{place(total, "0", "../x"), piece_of(bytes, 0), false}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallBytes sent;
    for (const Piece& piece : c.pieces) {
      SCOPED_TRACE(piece.where);
      // keep_piece returns the refusal text, and nothing when the piece was kept, hence the
      // negation.
      EXPECT_EQ(!sent.keep_piece(piece.where, piece.data).has_value(), piece.kept);
    }
    const std::optional<Bytes> taken = sent.take(kId);
    ASSERT_EQ(taken.has_value(), c.taken);
    if (taken) EXPECT_EQ(*taken, bytes);
    // The first take must empty the store on success, and a failed or unfinished transfer must
    // leave nothing behind, so a second take finds nothing in either case.
    EXPECT_FALSE(sent.take(kId)) << "handed over twice, or held after a failure";
  }
}

TEST(CallBytes, NoBytesAreBytesToo) {
  CallBytes sent;
  // A total of 0 still needs its one empty piece; that piece completes the transfer, and take then
  // gives empty bytes rather than none.
  EXPECT_FALSE(sent.keep_piece(place(0, "0"), {}));
  const std::optional<Bytes> taken = sent.take(kId);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->empty());
}

TEST(CallBytes, PastTheBoundAreRefusedAtTheFirstPieceWithTheBound) {
  // The bound is two pieces, 8 MiB, and the announced total is 5 bytes more. The first piece would
  // fit by itself, so the refusal must come from the total in its place.
  CallBytes sent(2 * kBytesPieceSize);
  const Bytes bytes = three_pieces();
  EXPECT_EQ(sent.keep_piece(place(bytes.size(), "0"), piece_of(bytes, 0)),
            "The bytes sent with a call may be at most 8 MiB");
  EXPECT_FALSE(sent.take(kId));
  // A total exactly at the bound is accepted, and the earlier refusal does not block the same id.
  EXPECT_EQ(sent.keep_piece(place(2 * kBytesPieceSize, "0"), piece_of(bytes, 0)), std::nullopt);
  EXPECT_EQ(kMaxCallBytes, 1ull << 30);
}

TEST(CallBytes, GoWhenGivenUpOrWhenThePageGoes) {
  const Bytes bytes = three_pieces();
  CallBytes sent;
  ASSERT_FALSE(sent.keep_piece(place(bytes.size(), "0"), piece_of(bytes, 0)));
  // Giving up uses the same place form, with "drop" where the index would be. Piece 1 is then
  // refused although piece 0 had been kept before it.
  sent.drop(place(bytes.size(), "drop"));
  EXPECT_TRUE(sent.keep_piece(place(bytes.size(), "1"), piece_of(bytes, 1)));
  EXPECT_FALSE(sent.take(kId));

  // The 5-byte piece is the whole transfer here, so clear must discard complete bytes that wait
  // for their call, not just partial ones.
  ASSERT_FALSE(sent.keep_piece(place(5, "0"), piece_of(bytes, 2)));
  sent.clear();
  EXPECT_FALSE(sent.take(kId));
}

// A call names the bytes sent ahead of it; its byte argument is them, once.
TEST(CallBytes, AreTheByteArgumentOfTheCallThatNamesThem) {
  // Stands in for the page: the call asks its sink for the bytes by id, and the sink passes the
  // request on to the store.
  struct Sink : ChannelSink {
    bool deliver(std::uint64_t, std::string) override { return true; }
    std::optional<Bytes> take_call_bytes(std::string_view id) override { return sent.take(id); }
    CallBytes sent;
  };
  struct Recorder : Responder {
    void resolve(Json) override {}
    void reject(const std::string&) override {}
  };
  auto sink = std::make_shared<Sink>();
  // Zero, 255 and both line-end bytes show that the data is not treated as text on the way.
  const Bytes bytes = {0, 255, 10, 13};
  ASSERT_FALSE(sink->sent.keep_piece(place(bytes.size(), "0"), bytes));
  Invoke call("write_temp_file", InvokeBody{{{"data", std::string(kCallBytesPrefix) + kId}}, false},
              std::make_shared<Recorder>(), sink);
  // Reading the argument takes the bytes out of the store, so the second read below is refused as
  // if they had not arrived.
  const Result<Bytes> data = call.bytes("data");
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(*data, bytes);
  EXPECT_EQ(call.bytes("data").error(),
            "invalid args `data` for command `write_temp_file`: the bytes sent with the call did not all arrive");
}

}  // namespace
}  // namespace velmo
