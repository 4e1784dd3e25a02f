#pragma once

// File operations on the mapping journal: reading it whole, creating it with its header, and
// appending one record durably; and writing the marker beside it. Paths are opened without following a final symbolic link.

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace ostrevane::siterouting::journal {

// The whole file, or nullopt when it does not exist. Fails with "mapping file too large" over
// the size limit and with the system error of any other failure.
[[nodiscard]] Result<std::optional<std::string>> ReadJournal(const std::string& path);

// Creates the journal with only its header, owner read and write, only if it does not exist yet;
// the file and then its folder are flushed to disk (a failure to flush the folder is ignored).
// When writing or flushing the new file fails it is removed again, so a half-written header can
// never lock the journal out.
[[nodiscard]] Status CreateJournal(const std::string& path);

// Appends `line` to the existing journal in one write and flushes it to disk. When the write is
// short or fails, or the flush fails, the file is cut back to its size before the append, so the
// journal never holds a torn record; the error is returned either way.
[[nodiscard]] Status AppendRecord(const std::string& path, std::string_view line);

// Writes the two bytes "1\n" of the marker file, creating (owner read and write) or replacing
// it, and flushes the file and its folder.
[[nodiscard]] Status WriteMarker(const std::string& path);

}  // namespace ostrevane::siterouting::journal
