// OstrevaneNative: the broker by default (the shell passes --stdio), the elevated worker when
// started with a non-empty --pipe.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ostrevane/build_settings.h"
#include "platform/paths/paths.h"
#include "platform/process/spawn.h"
#include "platform/protect/protect.h"
#include "site-routing/cmd/ostrevane-native/broker.h"
#include "site-routing/cmd/ostrevane-native/handlers.h"
#include "site-routing/cmd/ostrevane-native/switches.h"
#include "site-routing/cmd/ostrevane-native/worker_client.h"
#include "site-routing/internal/elevation/worker.h"

namespace ostrevane::native {
namespace {

int runBrokerProcess() {
  // The HTTPS client would write every TLS session key to this file: never honour it.
  ::unsetenv("SSLKEYLOGFILE");
  auto data_home = platform::paths::UserDataHome();
  auto key_path = platform::protect::DefaultKeyPath();
  if (!data_home || !key_path) return 2;
  std::string entropy(build::kStateEntropy);
  static auto protector = platform::protect::NewSystemProtector(*key_path, StateKeyCheck(*data_home, entropy));
  BrokerConfig config{
      .input = std::make_shared<rpc::FdReader>(STDIN_FILENO),
      .output = std::make_shared<rpc::FdWriter>(STDOUT_FILENO),
      .openStore =
          [&] {
            return SecureStore::Open({.data_home = *data_home,
                                      .protector = protector.get(),
                                      .entropy = entropy});
          },
      .start = RegisterHandlers,
      // The worker disconnects first, so the final presence report says what is true.
      .shutdown = [](Broker& broker) {
        CloseElevationWorker();
        ShutdownHandlers(broker);
      },
  };
  return runBroker(config);
}

int run(int argc, char** argv) {
  // Both the broker and the worker join the firewall's own-process group later, and what they
  // start must not pass the firewall with them: children start from a helper forked now.
  if (!platform::process::StartSpawnHelper()) return 2;
  // A closed standard output must become a write error, not the end of the process.
  ::signal(SIGPIPE, SIG_IGN);
  Switches switches;
  switch (ParseSwitches(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), switches)) {
    case SwitchOutcome::kHelp: return 0;
    case SwitchOutcome::kRefused: return 2;
    case SwitchOutcome::kRun: break;
  }
  if (!switches.pipe.empty()) return elevation::runWorker(switches.pipe, switches.clientPid, switches.nonce);
  return runBrokerProcess();
}

}  // namespace
}  // namespace ostrevane::native

int main(int argc, char** argv) {
  int code = ostrevane::native::run(argc, argv);
  // Request tasks may still run: end without destroying what they use.
  ::_exit(code);
}
