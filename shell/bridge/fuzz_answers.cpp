// The shell's side of the frames: a byte stream read as answer frames, as the bridge's reader
// takes them, each answer's result converted to a channel value as the router converts it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/frame/frame.h"
#include "shell/bridge/native_host_bridge.h"
#include "shell/convert/channel_json.h"

using namespace ostrevane;

extern "C" int ShellFuzzAnswers(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  auto fill = [&](std::span<char> out) -> Status {
    if (rest.empty()) return Fail(Error::OfKind(ErrorKind::kEndOfInput));
    if (rest.size() < out.size()) {
      rest = {};
      return Fail(Error::OfKind(ErrorKind::kUnexpectedEnd));
    }
    rest.copy(out.data(), out.size());
    rest.remove_prefix(out.size());
    return Ok();
  };
  while (auto body = platform::frame::ReadBodyOfAnyDepth(fill)) {
    auto answer = shell::ParseAnswerBody(*body);
    if (!answer) break;
    auto result = answer->find("result");
    toolkit::ChannelValue value;
    if (result != answer->end()) (void)shell::JsonToChannelValue(*result, value, 0);
  }
  return 0;
}
