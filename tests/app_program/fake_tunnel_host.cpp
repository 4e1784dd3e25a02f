// A native host for the program's end-to-end tests: the real host (the program named by
// OSTREVANE_REAL_NATIVE_HOST) behind a front that plays the tunnel. The front answers the tunnel's
// calls itself (status, connect, disconnect, the physical network, the latency batch) and passes
// every other frame both ways unchanged, so the library, fingerprints and the rest are the real
// host's. Connected, each status read moves the counters on; each latency batch measures 15 ms
// more than the one before, starting at 42 ms. With OSTREVANE_FAKE_TUNNEL_LOG it appends the
// channel and method of every call to that file, one line each ("<channel> <method>", "*" after
// the calls it answered itself). It ends when its input ends, after the real host.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/process/io.h"
#include "platform/process/spawn.h"
#include "site-routing/internal/rpc/rpc.h"

namespace {

using namespace ostrevane;
using nlohmann::json;

// The front's own answers and the real host's share standard output.
class Output {
 public:
  void Write(const rpc::Response& response) {
    std::lock_guard lock(mutex_);
    rpc::FdWriter out(1);
    if (!rpc::WriteFrame(out, response)) std::_Exit(3);
  }

 private:
  std::mutex mutex_;
};

class Tunnel {
 public:
  // The answer to an intercepted call, or none for a call the real host answers.
  std::optional<json> Answer(const rpc::Request& request) {
    if (request.channel == "ostrevane/vpn") {
      if (request.method == "status") return Status(/*move=*/true);
      if (request.method == "connect") return Connect(request.args);
      if (request.method == "disconnect") {
        connected_ = false;
        return Status(false);
      }
      if (request.method == "physicalNetworkContext") return json{{"identity", "program-test-net"}, {"transport", "ethernet"}};
    }
    if (request.channel == "ostrevane/ping") {
      if (request.method == "probeLocations") return Probe(request.args);
      if (request.method == "cancel") return json(nullptr);
    }
    return std::nullopt;
  }

 private:
  json Connect(const json& args) {
    connected_ = true;
    profileId_ = args.value("profileId", "");
    requestId_ = args.value("requestId", "");
    return Status(false);
  }

  json Status(bool move) {
    if (!connected_) return json{{"stage", "disconnected"}, {"detail", "Отключено"}};
    if (move) {
      rx_ += 48'000;
      tx_ += 3'100;
    }
    return json{{"stage", "connected"}, {"detail", "Подключено"}, {"profileId", profileId_}, {"requestId", requestId_},
                {"rxBytes", rx_},        {"txBytes", tx_},         {"networkTransport", "ethernet"}};
  }

  json Probe(const json& args) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    const int latency = 42 + 15 * batches_++;
    json results = json::array();
    for (const json& p : args.value("profiles", json::array())) {
      results.push_back({{"profileId", p.value("profileId", "")},
                         {"configFingerprint", p.contains("configFingerprint") ? p["configFingerprint"] : json(nullptr)},
                         {"status", "reachable"},
                         {"latencyMs", latency},
                         {"measuredAtMillis", now}});
    }
    return json{{"requestId", args.value("requestId", "")},
                {"method", "icmp"},
                {"networkIdentity", args.value("networkIdentity", "")},
                {"networkTransport", args.value("networkTransport", "")},
                {"results", std::move(results)}};
  }

  bool connected_ = false;
  std::string profileId_;
  std::string requestId_;
  std::int64_t rx_ = 0;
  std::int64_t tx_ = 0;
  int batches_ = 0;
};

// Copies the real host's answers to standard output until it ends.
void ForwardAnswers(int fromHost, Output& output) {
  rpc::FdReader reader(fromHost);
  // A fresh record each time: the reader keeps what a frame leaves out.
  for (rpc::Response response; rpc::ReadFrame(reader, response); response = {}) output.Write(response);
}

}  // namespace

int main() {
  namespace process = ostrevane::platform::process;
  const char* real = std::getenv("OSTREVANE_REAL_NATIVE_HOST");
  if (real == nullptr) return 2;
  auto input = process::MakePipe();
  auto answers = process::MakePipe();
  if (!input || !answers) return 2;
  auto host = process::Spawn(process::SpawnOptions{
      .program = real, .args = {"--stdio"}, .stdinFd = input->read.get(), .stdoutFd = answers->write.get()});
  if (!host) return 2;
  input->read.Reset();
  answers->write.Reset();

  Output output;
  std::thread forward(ForwardAnswers, answers->read.get(), std::ref(output));
  Tunnel tunnel;
  rpc::FdReader in(0);
  rpc::FdWriter toHost(input->write.get());
  std::ofstream log;
  if (const char* path = std::getenv("OSTREVANE_FAKE_TUNNEL_LOG")) log.open(path, std::ios::app);
  for (rpc::Request request; rpc::ReadFrame(in, request); request = {}) {
    auto answer = tunnel.Answer(request);
    if (log.is_open()) log << request.channel << " " << request.method << (answer ? " *" : "") << std::endl;
    if (answer) {
      output.Write({.id = request.id, .result = std::move(*answer)});
    } else if (!rpc::WriteFrame(toHost, request)) {
      break;
    }
  }
  // The real host ends at the end of its input; its last answers still go out.
  input->write.Reset();
  forward.join();
  host->WaitFor(std::chrono::seconds(10));
  return 0;
}
