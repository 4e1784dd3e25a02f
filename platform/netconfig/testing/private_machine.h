#pragma once

// Test support for what the DNS write side keeps on the machine: fn runs on a thread of its own in
// a private mount namespace where /run, /var/lib and the folder `etc` (made by the caller, for the
// test's resolv.conf) are empty file systems of their own, so the backups can be made, lost in a
// reboot and inspected at their real places without touching the machine's. Threads fn starts see
// the same. Root only.
//
// WaitForFile serves any test that waits for a resolv.conf to change.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace ostrevane::platform::netconfig::testing {

void WithPrivateMachine(const std::filesystem::path& etc, const std::function<void()>& fn);

// What a reboot does to the private machine: /run starts empty again.
void RebootPrivateMachine();

// Waits until `done` holds, asking it again at every write to `file` and every write or rename
// under any name in its folder; false when `quiet` (a minute unless told) passes without any.
bool WaitForFile(const std::filesystem::path& file, const std::function<bool()>& done,
                 std::chrono::milliseconds quiet = std::chrono::minutes(1));

// The whole file's bytes; empty when it cannot be read.
std::string ReadWhole(const std::filesystem::path& file);

}  // namespace ostrevane::platform::netconfig::testing
