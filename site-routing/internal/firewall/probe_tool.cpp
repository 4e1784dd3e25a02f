// The traffic tests' probe as a program of its own, for probing from a started child: each
// argument is a probe (see ProbeArg); the results, one byte each in argument order,
// go to standard output.

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "site-routing/internal/firewall/traffic_testing.h"

int main(int argc, char** argv) {
  using namespace ostrevane::firewall::testing;
  std::vector<std::string> texts(argv + 1, argv + argc);
  std::vector<Probe> probes(texts.size(), Probe{});
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!ParseProbeArg(texts[i], probes[i])) return 2;
  }
  std::vector<int> results = RunProbes(probes);
  std::string out(results.begin(), results.end());
  return ::write(STDOUT_FILENO, out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 1;
}
