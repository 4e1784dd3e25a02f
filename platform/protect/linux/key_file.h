#pragma once

// The state key as a file of its own: exactly 32 bytes, mode 0600, in a folder of mode 0700.

#include <string>

#include "platform/protect/linux/sealed_protector.h"

namespace ostrevane::platform::protect {

// Refuses anything but a regular file of ours with exactly 32 bytes; kNotFound when absent.
Result<StateKey> ReadKeyFile(const std::string& path);

// Makes a random key at path (and its folder), or reads the one a racing process published first.
Result<StateKey> CreateKeyFile(const std::string& path);

// Removes the file, then its folder when nothing else is left in it.
Status RemoveKeyFile(const std::string& path);

}  // namespace ostrevane::platform::protect
