// The conversion between the native host's JSON and channel values: any JSON document is
// converted to a channel value; a value that converts must convert back to the same JSON and
// from it to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/convert/channel_json.h"

using namespace ostrevane;

extern "C" int ShellFuzzChannelJson(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return 0;
  toolkit::ChannelValue value;
  if (!shell::JsonToChannelValue(json, value, 0)) return 0;
  nlohmann::json back;
  if (!shell::ChannelValueToJson(value, back, 0)) std::abort();
  toolkit::ChannelValue again;
  if (!shell::JsonToChannelValue(back, again, 0) || !(again == value)) std::abort();
  return 0;
}
