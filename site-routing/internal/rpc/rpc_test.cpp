/*
 * Tests the frame codec through in-memory streams. It covers a table of malformed inputs, each
 * checked for its error kind and text, the length limit being applied before any body byte, the
 * largest legal frame, and the defaults for missing keys. It also covers round trips through a
 * writer that takes three bytes per call, writer failures, and recovering a public error from a
 * wrapped chain.
 */
#include "site-routing/internal/rpc/rpc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "site-routing/internal/rpc/memory_stream.h"
#include "site-routing/internal/rpc/stream.h"

namespace ostrevane::rpc {
namespace {

struct BadFrame {
  const char* name;
  std::string bytes;
  ErrorKind kind;
  const char* text;  // nullptr when only the kind matters
};

TEST(RpcTest, BadFramesFailWithTheirError) {
  // "truncated body" claims 20 bytes but supplies 8. "id over 64 bits" is 2^64. The 64 brackets
  // inside the outer object make 65 levels, one more than the limit.
  const std::vector<BadFrame> cases = {
      {"empty stream", "", ErrorKind::kEndOfInput, nullptr},
      {"truncated header", std::string("\x05\x00", 2), ErrorKind::kUnexpectedEnd, nullptr},
      {"truncated body", RawFrame("{\"id\":1}", 20), ErrorKind::kUnexpectedEnd, nullptr},
      {"length 0", RawFrame("", 0), ErrorKind::kOther, "invalid RPC frame length"},
      {"length 8388609", RawFrame("{}", kMaxFrameBytes + 1), ErrorKind::kOther, "invalid RPC frame length"},
      {"not JSON", RawFrame("{\"id\":"), ErrorKind::kOther, nullptr},
      {"invalid UTF-8", RawFrame("{\"channel\":\"\xff\"}"), ErrorKind::kOther, nullptr},
      {"not an object", RawFrame("[1]"), ErrorKind::kOther, nullptr},
      {"negative id", RawFrame("{\"id\":-1}"), ErrorKind::kOther, "invalid RPC id"},
      {"fractional id", RawFrame("{\"id\":1.5}"), ErrorKind::kOther, "invalid RPC id"},
      {"string id", RawFrame("{\"id\":\"1\"}"), ErrorKind::kOther, "invalid RPC id"},
      {"id over 64 bits", RawFrame("{\"id\":18446744073709551616}"), ErrorKind::kOther, "invalid RPC id"},
      {"channel not a string", RawFrame("{\"id\":1,\"channel\":5}"), ErrorKind::kOther, "invalid RPC channel"},
      {"nested 65 levels", RawFrame("{\"args\":" + std::string(64, '[') + std::string(64, ']') + "}"), ErrorKind::kOther,
       "RPC frame nested too deeply"},
  };
  for (const auto& c : cases) {
    MemoryReader reader(c.bytes);
    Request request;
    // Every case gets a fresh reader and reads a single frame.
    auto st = ReadFrame(reader, request);
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_TRUE(st.error().Is(c.kind)) << c.name << ": " << st.error().Message();
    if (c.text) {
      EXPECT_EQ(st.error().text(), c.text) << c.name;
    }
  }
}

TEST(RpcTest, OverlongLengthIsRefusedBeforeAnyBodyByte) {
  // The reader must stop after the 4 header bytes, so none of the 16 body bytes is consumed.
  MemoryReader reader(RawFrame(std::string(16, ' '), kMaxFrameBytes + 1));
  Request request;
  ASSERT_FALSE(ReadFrame(reader, request).has_value());
  EXPECT_EQ(reader.consumed(), 4u);
}

TEST(RpcTest, LargestFrameIsReadAndMissingFieldsKeepDefaults) {
  std::string body = "{\"id\":7,\"channel\":\"ostrevane/vpn\",\"args\":\"";
  // The prefix is 42 bytes and the closing quote and brace add 2, so text_size is 8,388,608 − 44 =
  // 8,388,564.
  const std::size_t text_size = kMaxFrameBytes - body.size() - 2;
  body += std::string(text_size, 'x') + "\"}";
  ASSERT_EQ(body.size(), kMaxFrameBytes);
  // The second frame carries an unknown key "extra", which is ignored.
  MemoryReader reader(RawFrame(body) + RawFrame("{\"method\":\"status\",\"extra\":true}"));
  Request first, second;
  ASSERT_TRUE(ReadFrame(reader, first).has_value());
  EXPECT_EQ(first.id, 7u);
  EXPECT_EQ(first.args.get<std::string>().size(), text_size);
  EXPECT_TRUE(first.hasArgs);
  ASSERT_TRUE(ReadFrame(reader, second).has_value());
  EXPECT_EQ(second.id, 0u);
  EXPECT_EQ(second.method, "status");
  EXPECT_TRUE(second.args.is_null());
  EXPECT_FALSE(second.hasArgs);
  // A separate stream shows that "args":null still sets hasArgs.
  MemoryReader nulls(RawFrame(R"({"id":1,"args":null})"));
  Request given;
  ASSERT_TRUE(ReadFrame(nulls, given).has_value());
  EXPECT_TRUE(given.hasArgs);
  EXPECT_TRUE(given.args.is_null());
  Request third;
  // Both frames have been consumed, so a third read ends cleanly.
  EXPECT_TRUE(ReadFrame(reader, third).error().Is(ErrorKind::kEndOfInput));
}

TEST(RpcTest, WritesKeysInWireOrderThroughAThreeByteWriter) {
  // Writes of at most 3 bytes make writeAll loop and split even the 4-byte header.
  MemoryWriter writer(3);
  ASSERT_TRUE(WriteFrame(writer, Request{.id = 1, .channel = "c", .method = "m"}).has_value());
  ASSERT_TRUE(WriteFrame(writer, Response{.id = 2}).has_value());
  // The result 5 is expected to vanish, because an error is set.
  ASSERT_TRUE(WriteFrame(writer, Response{.id = 3, .result = 5, .error = Error{"busy", "Дождитесь"}}).has_value());
  EXPECT_EQ(writer.data(), RawFrame(R"({"id":1,"channel":"c","method":"m","args":null})") +
                               RawFrame(R"({"id":2,"result":null})") +
                               RawFrame(R"({"id":3,"result":null,"error":{"code":"busy","message":"Дождитесь"}})"));

  // The bytes just written are read back to check the round trip.
  MemoryReader reader(writer.data());
  Request request;
  Response plain, failed;
  ASSERT_TRUE(ReadFrame(reader, request).has_value());
  ASSERT_TRUE(ReadFrame(reader, plain).has_value());
  ASSERT_TRUE(ReadFrame(reader, failed).has_value());
  EXPECT_FALSE(plain.error.has_value());
  EXPECT_EQ(failed.error, (Error{"busy", "Дождитесь"}));
}

TEST(RpcTest, WriterFailuresAndOversizedFrames) {
  // A writer that accepts 0 bytes per call reports a short write.
  MemoryWriter stuck(0);
  auto st = WriteFrame(stuck, Response{.id = 1});
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(ErrorKind::kShortWrite));

  MemoryWriter writer;
  // The string alone is kMaxFrameBytes long, so with its quotes and keys the body is over the
  // limit, and the writer must stay empty.
  auto big = WriteFrame(writer, Response{.id = 1, .result = std::string(kMaxFrameBytes, 'x')});
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().text(), "RPC frame too large");
  EXPECT_TRUE(writer.data().empty());

  // A reader that has gone is a write error, also here where SIGPIPE would end the program.
  int ends[2];
  // Closing the read end makes the write fail with EPIPE.
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  FdWriter orphan(ends[1]);
  auto gone = WriteFrame(orphan, Response{.id = 1});
  ::close(ends[1]);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().errnum(), EPIPE);
}

TEST(RpcTest, PublicErrorsSurviveWrapping) {
  auto wrapped = Error{"timeout", "Превышено время"}.ToError().Wrap("call worker");
  EXPECT_EQ(Error::Find(wrapped), (Error{"timeout", "Превышено время"}));
  // A plain error carries no public part.
  EXPECT_EQ(Error::Find(ostrevane::Error("plain")), std::nullopt);
}

}  // namespace
}  // namespace ostrevane::rpc
