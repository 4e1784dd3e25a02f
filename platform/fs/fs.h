#pragma once

// Files with atomic replacement and the few folder operations the native host needs.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace ostrevane::platform::fs {

// Creates the folder and its missing parents; new folders get `mode`.
Status MakeDirs(const std::string& path, unsigned mode);

// The path with every symbolic link resolved; the path must exist.
Result<std::string> Resolve(const std::string& path);

// The path without redundant separators, "." elements or a trailing separator.
std::string Clean(std::string_view path);

// The whole file, failing when it exceeds max_bytes. A missing file fails with ErrorKind::kNotFound.
Result<std::vector<std::uint8_t>> ReadFile(const std::string& path, std::size_t max_bytes);

// Replaces dir/name with data so that readers see the old or the new content, never a mix:
// a temporary file "<temp_prefix>XXXXXX<temp_suffix>" in the same folder is written, flushed
// to the disk and renamed over the target, then the folder is flushed. The temporary file is
// removed on every failure. Once the rename is done the result is success, whether or not the
// folder could be flushed: the target then holds the new content.
Status ReplaceFile(const std::string& dir, const std::string& name, std::span<const std::uint8_t> data,
                   const std::string& temp_prefix, const std::string& temp_suffix, unsigned mode = 0600);

}  // namespace ostrevane::platform::fs
