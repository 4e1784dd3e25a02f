/*
 * Tests that wrapping keeps an error's kind, its public code and its errno, and that Message puts
 * the wrap labels outermost first, each followed by a colon and a space.
 */
#include "platform/base/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace ostrevane {
namespace {

TEST(ErrorTest, WrapKeepsKindPublicAnswerAndChainText) {
  Error root = Error::Public("busy", "Дождитесь завершения операции");
  Error wrapped = root.Wrap("dispatch").Wrap("request");
  ASSERT_NE(wrapped.FindPublic(), nullptr);
  EXPECT_EQ(wrapped.FindPublic()->code, "busy");
  // The chain ends with the public answer's text, not with its code.
  EXPECT_EQ(wrapped.Message(), "request: dispatch: Дождитесь завершения операции");

  Error eof = Error::OfKind(ErrorKind::kEndOfInput).Wrap("read frame");
  EXPECT_TRUE(eof.Is(ErrorKind::kEndOfInput));
  EXPECT_FALSE(eof.Is(ErrorKind::kUnexpectedEnd));
  EXPECT_EQ(eof.FindPublic(), nullptr);
}

TEST(ErrorTest, ErrnoIsKeptAndNamed) {
  Error e = Error::FromErrno("open state", ENOENT).Wrap("open store");
  EXPECT_EQ(e.errnum(), ENOENT);
  EXPECT_TRUE(e.Is(ErrorKind::kNotFound));
  EXPECT_NE(e.Message().find("open store: open state: "), std::string::npos);
}

}  // namespace
}  // namespace ostrevane
