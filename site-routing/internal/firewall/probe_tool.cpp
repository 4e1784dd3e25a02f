// The traffic tests' probe as a program of its own: each argument is a probe (see ProbeArg); the
// results, one byte each in argument order, go to standard output.
//
// With --broker first it is the table test's broker instead: it starts its spawn helper, writes
// "r", then answers each command byte on standard input with its results: 'b' runs the probes
// before "--" itself, 'c' runs those after it in a child it starts (this program again).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process/io.h"
#include "platform/process/spawn.h"
#include "site-routing/internal/firewall/traffic_testing.h"

namespace {

using namespace ostrevane;
using namespace ostrevane::firewall::testing;

bool Parse(const std::vector<std::string>& texts, std::vector<Probe>& probes) {
  probes.assign(texts.size(), Probe{});
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!ParseProbeArg(texts[i], probes[i])) return false;
  }
  return true;
}

std::vector<int> FromChild(const std::vector<std::string>& args, std::size_t count) {
  std::vector<int> failed(count, kOtherError);
  auto out = platform::process::MakePipe();
  const char* tool = std::getenv("OSTREVANE_FIREWALL_PROBE");
  if (!out || !tool) return failed;
  auto child = platform::process::Spawn(
      platform::process::SpawnOptions{.program = tool, .args = args, .stdoutFd = out->write.get()});
  if (!child) return failed;
  out->write.Reset();
  auto results = ReadResults(out->read.get(), count);
  child->WaitFor(std::chrono::seconds(10));
  return child->Reap() == 0 ? results : failed;
}

int RunBroker(const std::vector<std::string>& texts) {
  auto split = std::find(texts.begin(), texts.end(), "--");
  if (split == texts.end()) return 2;
  const std::vector<std::string> ownArgs(texts.begin(), split), childArgs(split + 1, texts.end());
  std::vector<Probe> own, child;
  if (!Parse(ownArgs, own) || !Parse(childArgs, child)) return 2;
  if (!platform::process::StartSpawnHelper() || ::write(STDOUT_FILENO, "r", 1) != 1) return 1;
  char command;
  while (::read(STDIN_FILENO, &command, 1) == 1) {
    auto results = command == 'b' ? RunProbes(own) : FromChild(childArgs, child.size());
    if (!WriteResults(STDOUT_FILENO, results)) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> texts(argv + 1, argv + argc);
  if (!texts.empty() && texts.front() == "--broker") return RunBroker({texts.begin() + 1, texts.end()});
  std::vector<Probe> probes;
  if (!Parse(texts, probes)) return 2;
  return WriteResults(STDOUT_FILENO, RunProbes(probes)) ? 0 : 1;
}
