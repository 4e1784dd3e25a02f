// The traffic tests' probe as a program of its own, for probing from a started child: each
// argument is a probe ("kind,addr,port,await"); the results, one byte each in argument order,
// go to standard output.

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "site-routing/internal/firewall/traffic_testing.h"

int main(int argc, char** argv) {
  using namespace ostrevane::firewall::testing;
  std::vector<std::string> texts(argv + 1, argv + argc);
  std::vector<Probe> probes;
  for (std::string& text : texts) {
    auto first = text.find(','), second = text.find(',', first + 1), third = text.find(',', second + 1);
    if (third == std::string::npos) return 2;
    text[second] = text[third] = '\0';
    probes.push_back({text.c_str() + first + 1, static_cast<std::uint16_t>(std::atoi(text.c_str() + second + 1)),
                      static_cast<Kind>(std::atoi(text.c_str())), text[third + 1] == '1'});
  }
  std::vector<int> results = RunProbes(probes);
  std::string out(results.begin(), results.end());
  return ::write(STDOUT_FILENO, out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 1;
}
