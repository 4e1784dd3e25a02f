#pragma once

// What the journey checks the program left on the user's machine, and the folders that stand in
// for the machine's own (/run, /var/lib, /etc/resolv.conf) so that it can look there.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ostrevane::testing {

class MachineFolders {
 public:
  explicit MachineFolders(std::filesystem::path root) : root_(std::move(root)) {}

  // Makes the folders afresh, the resolv.conf with `resolvConf`.
  void Prepare(const std::string& resolvConf) const;
  // Shell commands that mount them over the machine's (in a private mount namespace), and
  // `certificates` over /etc/ssl/certs when given.
  std::string MountScript(const std::string& certificates) const;
  // After the program has ended: a held tunnel lock, a resolv.conf that is not `resolvConf` or
  // its backup left, a worker of `workers` still running or its cgroup leaf left. One line each.
  std::string Leftovers(const std::string& resolvConf, const std::vector<pid_t>& workers) const;

 private:
  std::filesystem::path root_;
};

// In the network `entry` leads into: the tunnel's link, a route through it, a policy rule or an
// nftables table of ours. One line each; empty when nothing.
std::string NetworkLeftovers(const std::vector<std::string>& entry);

// Every process under `pid` (its children, theirs, ...).
std::vector<pid_t> Descendants(pid_t pid);

// What a command printed on its standard output (its standard error is dropped).
std::string Output(const std::vector<std::string>& argv);

}  // namespace ostrevane::testing
