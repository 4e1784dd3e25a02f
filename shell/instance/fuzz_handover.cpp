// The hand-over socket's reader on any bytes, fed in the pieces a stream socket may give: the
// first byte chooses the size of each piece.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/instance/handover_wire.h"

using namespace ostrevane::shell;

extern "C" int ShellFuzzHandover(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 16 + 1;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (rest.size() >= kHandoverAnswerBytes) (void)DecodeAnswer(rest.substr(0, kHandoverAnswerBytes));
  HandoverReader reader;
  while (!rest.empty() && reader.state() == HandoverReader::State::kNeedMore) {
    const std::size_t n = std::min(piece, rest.size());
    reader.Feed(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  return 0;
}
