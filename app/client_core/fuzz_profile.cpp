// The tunnel profile parser on any text: the INI form of a .conf file and the pasted JSON form.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/client_core/config_parser.h"

using namespace ostrevane::app;

extern "C" int AppFuzzProfile(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)AwgConfigParser::parse(text, "", Instant{});
  return 0;
}
