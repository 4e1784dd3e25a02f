// The mapping journal's reader on any file text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "site-routing/mapping/journal_format.h"

extern "C" int MappingFuzzJournal(const std::uint8_t* data, std::size_t size) {
  (void)ostrevane::siterouting::journal::DecodeJournal({reinterpret_cast<const char*>(data), size});
  return 0;
}
