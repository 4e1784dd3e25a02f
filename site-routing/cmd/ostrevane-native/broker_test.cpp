/*
 * Tests runBroker, the broker's request loop, in two ways: BrokerHarness runs it on a thread over
 * real pipes with a fake clock, and other tests call it directly over in-memory reader and writer.
 * Gate holds handlers until the test opens it, which lets a test fill the concurrency slots, keep
 * work running past the time limit, or delay a store's key. Each test registers its handlers
 * through the config's start callback. It then checks the answers' ids and order, the exit code,
 * and what the shutdown callback observed.
 */
#include "site-routing/cmd/ostrevane-native/broker.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "site-routing/internal/rpc/memory_stream.h"

namespace ostrevane::native {
namespace {

using namespace std::chrono_literals;

// Runs the broker loop on a thread over two pipes, with a fake clock and a store in a temporary
// folder.
class BrokerHarness {
 public:
  // The loop reads the test's requests from in[0] and writes its answers to out[1]; the test
  // writes to in[1] and reads from out[0].
  explicit BrokerHarness(std::function<void(Broker&)> start,
                         std::function<std::unique_ptr<platform::protect::DataProtector>(std::string)> protector = nullptr) {
    // mkdtemp rewrites the XXXXXX in templ's own buffer, so dir_ receives the created name.
    std::string templ = std::filesystem::temp_directory_path() / "broker-XXXXXX";
    dir_ = ::mkdtemp(templ.data());
    // The key file sits inside the temporary folder, so remove_all in the destructor deletes it
    // along with the store.
    protector_ = protector ? protector(dir_ + "/state.key") : platform::protect::NewKeyFileProtector(dir_ + "/state.key");
    int in[2], out[2];
    // O_CLOEXEC keeps these descriptors out of any process the broker might spawn.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    to_broker_ = in[1];
    from_broker_ = out[0];
    input_fd_ = in[0];
    output_fd_ = out[1];
    // openStore captures this, so runBroker opens the store in dir_ only when it needs it, on the
    // loop thread.
    BrokerConfig config{
        .input = std::make_shared<rpc::FdReader>(input_fd_),
        .output = std::make_shared<rpc::FdWriter>(output_fd_),
        .openStore = [this] { return SecureStore::Open({.data_home = dir_, .protector = protector_.get(), .entropy = "e"}); },
        .clock = &clock_,
        .start = std::move(start),
    };
    // exit_code_ is written on the loop thread and read only after join, in Finish.
    loop_ = std::thread([this, config] { exit_code_ = runBroker(config); });
  }
  // A test that never calls Finish still gets the loop joined here, before the pipes, clock and
  // protector it uses are destroyed.
  ~BrokerHarness() {
    if (loop_.joinable()) Finish();
    ::close(from_broker_);
    std::filesystem::remove_all(dir_);
  }

  void SendRaw(const std::string& bytes) { ASSERT_EQ(::write(to_broker_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // The defaults match the "slow" handler that most tests register.
  void Send(std::uint64_t id, const std::string& channel = "test", const std::string& method = "slow") {
    SendRaw(rpc::RawFrame(rpc::EncodeRequest({.id = id, .channel = channel, .method = method})));
  }
  // This blocks until the broker writes a whole frame, so a missing answer hangs the test instead
  // of failing it.
  rpc::Response Next() {
    rpc::FdReader reader(from_broker_);
    rpc::Response response;
    EXPECT_TRUE(rpc::ReadFrame(reader, response).has_value());
    return response;
  }
  // Closing the write end gives the loop a clean end of input, which the ExitCodes cases expect to
  // exit 0. The broker's own ends are closed only after join, because the loop uses them until it
  // returns.
  int Finish() {
    ::close(to_broker_);
    loop_.join();
    ::close(input_fd_);
    ::close(output_fd_);
    return exit_code_;
  }
  FakeClock& clock() { return clock_; }

 private:
  std::string dir_;
  std::unique_ptr<platform::protect::DataProtector> protector_;
  FakeClock clock_;
  // to_broker_ and from_broker_ are the test's ends; input_fd_ and output_fd_ are the broker's
  // ends.
  int to_broker_ = -1, from_broker_ = -1, input_fd_ = -1, output_fd_ = -1;
  std::thread loop_;
  int exit_code_ = -1;
};

// A gate that slow handlers wait at until the test opens it or their context ends.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  // This counts entries only and is never decremented, so WaitForWaiting(n) means that n calls
  // have arrived in total.
  int waiting = 0;

  // The callback takes mu before notifying. A cancellation therefore cannot land between the
  // predicate check and the sleep and be lost.
  Result<Json> Wait(const ContextPtr& ctx) {
    // Registered before taking the lock: on an already-ended context it runs at once.
    std::stop_callback wake(ctx->Token(), [this] {
      std::lock_guard l(mu);
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    ++waiting;
    // This wakes any WaitForWaiting caller as well as the other waiters.
    cv.notify_all();
    cv.wait(lock, [&] { return open || ctx->Done(); });
    // If the gate is open and the context has ended, open wins and the result is "done".
    if (!open) return std::unexpected(*ctx->Err());
    return Json("done");
  }
  void WaitForWaiting(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return waiting >= n; });
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

// The 16 gated requests occupy every slot. The 17th must be refused as busy before any of them
// finishes, and each of the 16 ids must still be answered exactly once.
TEST(BrokerTest, SeventeenthRequestIsBusyAtOnceAndEveryIdIsAnsweredOnce) {
  Gate gate;
  BrokerHarness broker([&](Broker& b) { b.dispatcher.Register("test", "slow", [&](auto& ctx, auto&) { return gate.Wait(ctx); }); });
  for (std::uint64_t id = 1; id <= 16; ++id) broker.Send(id);
  // Waiting until all 16 handlers are inside Wait proves the slots are taken before request 17 is
  // sent.
  gate.WaitForWaiting(16);
  broker.Send(17);
  auto busy = broker.Next();
  EXPECT_EQ(busy.id, 17u);
  EXPECT_EQ(busy.error, (rpc::Error{"busy", "Дождитесь завершения операции"}));

  gate.Open();
  std::set<std::uint64_t> answered;
  for (int i = 0; i < 16; ++i) {
    auto r = broker.Next();
    EXPECT_EQ(r.result, "done");
    // insert().second is false for an id already seen, which would be a duplicate answer.
    EXPECT_TRUE(answered.insert(r.id).second);
  }
  EXPECT_EQ(answered.size(), 16u);
  broker.Send(18);  // slots came back
  EXPECT_EQ(broker.Next().id, 18u);
  EXPECT_EQ(broker.Finish(), 0);
}

// Fake time ends the contexts: 119 s later both handlers still wait, and after one more second
// both are answered. The context's own error reaches the app as generic operation_failed. A public
// error returned by the handler reaches the app unchanged.
TEST(BrokerTest, RequestsPastTheTimeLimitGetTheirHandlersAnswer) {
  Gate gate;
  BrokerHarness broker([&](Broker& b) {
    b.dispatcher.Register("test", "slow", [&](auto& ctx, auto&) { return gate.Wait(ctx); });
    b.dispatcher.Register("test", "public", [&](auto& ctx, auto&) -> Result<Json> {
      auto r = gate.Wait(ctx);
      // Wrap adds a label, but the test expects the public code and message to reach the app as
      // they are.
      if (!r) return std::unexpected(rpc::Error{"timeout", "Истекло время"}.ToError().Wrap("worker"));
      return r;
    });
  });
  broker.Send(1);
  broker.Send(2, "test", "public");
  gate.WaitForWaiting(2);
  broker.clock().Advance(119s);
  // An unknown channel is answered at once, even though two handlers still hold slots.
  broker.Send(3, "nothing", "here");  // answered while the others still wait
  auto unsupported = broker.Next();
  EXPECT_EQ(unsupported.id, 3u);
  EXPECT_EQ(unsupported.error->code, "unsupported");
  broker.clock().Advance(1s);
  std::map<std::uint64_t, rpc::Error> errors;
  for (int i = 0; i < 2; ++i) {
    auto r = broker.Next();
    errors[r.id] = *r.error;
  }
  // Handler 1 returned the context's error, which is not public, so the app gets the generic text.
  EXPECT_EQ(errors[1], (rpc::Error{"operation_failed", "Не удалось выполнить действие. Повторите попытку."}));
  EXPECT_EQ(errors[2], (rpc::Error{"timeout", "Истекло время"}));
  EXPECT_EQ(broker.Finish(), 0);
}

// A protector whose key comes late, as from a keyring waiting for the user to unlock it.
class LateKeyProtector final : public platform::protect::DataProtector {
 public:
  // Each Protect and Unprotect call blocks at the shared gate until the test opens it, and then
  // uses the real key-file protector.
  LateKeyProtector(std::string key, Gate& gate) : inner_(platform::protect::NewKeyFileProtector(std::move(key))), gate_(gate) {}
  Result<std::vector<std::uint8_t>> Protect(std::span<const std::uint8_t> d, std::string_view e) override {
    awaitKey();
    return inner_->Protect(d, e);
  }
  Result<std::vector<std::uint8_t>> Unprotect(std::span<const std::uint8_t> d, std::string_view e) override {
    awaitKey();
    return inner_->Unprotect(d, e);
  }

 private:
  // A background context with the cancel kept alive never ends, so only Open releases the wait;
  // the result is discarded.
  void awaitKey() {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    (void)gate_.Wait(ctx);
  }
  std::unique_ptr<platform::protect::DataProtector> inner_;
  Gate& gate_;
};

// While the state's key is still on its way the loop serves what needs no state; what reads the
// state is answered once the key came.
TEST(BrokerTest, TheLoopServesWhileTheStateWaitsForItsKey) {
  Gate key;
  BrokerHarness broker(
      [](Broker& b) {
        b.dispatcher.Register("test", "plain", [](auto&, auto&) { return Json("plain"); });
        b.dispatcher.Register("test", "stored", [&b](auto&, auto&) -> Result<Json> {
          // This read needs the key, so it blocks until the gate opens, while "plain" is answered
          // first.
          auto id = b.store->Read([](const UserState& s) { return s.deviceId; });
          if (!id) return std::unexpected(id.error());
          return Json(*id);
        });
      },
      [&](std::string path) { return std::make_unique<LateKeyProtector>(std::move(path), key); });
  broker.Send(1, "test", "stored");
  broker.Send(2, "test", "plain");
  auto first = broker.Next();
  EXPECT_EQ(first.id, 2u);
  EXPECT_EQ(first.result, "plain");
  key.Open();
  auto stored = broker.Next();
  EXPECT_EQ(stored.id, 1u);
  // Only the length of the generated id is checked.
  EXPECT_EQ(stored.result.get<std::string>().size(), 36u);
  EXPECT_EQ(broker.Finish(), 0);
}

// An id of 0, or a channel or method longer than 96 bytes, is refused by the loop itself. A
// 96-byte channel still reaches dispatch and finds no handler there.
TEST(BrokerTest, InvalidRequestsAreAnsweredFromTheLoop) {
  BrokerHarness broker([](Broker& b) { b.dispatcher.Register("test", "slow", [](auto&, auto&) { return Json(1); }); });
  std::string channel96(96, 'c'), channel97(97, 'c');
  broker.Send(0);
  EXPECT_EQ(broker.Next().error, (rpc::Error{"invalid_request", "Недопустимый запрос приложения"}));
  broker.Send(5, channel97);
  auto refused = broker.Next();
  EXPECT_EQ(refused.id, 5u);
  EXPECT_EQ(refused.error->code, "invalid_request");
  broker.Send(6, "test", std::string(97, 'm'));
  EXPECT_EQ(broker.Next().error->code, "invalid_request");
  broker.Send(7, channel96);
  EXPECT_EQ(broker.Next().error->code, "unsupported");  // dispatched
  // A request with no id field decodes with id 0 and is refused like request 0.
  broker.SendRaw(rpc::RawFrame(R"({"channel":"test","method":"slow"})"));  // no id at all reads as 0
  EXPECT_EQ(broker.Next().error->code, "invalid_request");
  EXPECT_EQ(broker.Finish(), 0);
}

TEST(BrokerTest, ExitCodes) {
  struct Case {
    const char* name;
    std::string tail;
    int code;
  };
  // Each case sends one valid request to channel "x" followed by the tail. Only a clean end of
  // input exits 0; every malformed or truncated tail exits 1.
  const Case cases[] = {
      {"clean end", "", 0},
      {"end inside a header", std::string("\x10\x00", 2), 1},
      {"end inside a body", rpc::RawFrame("{", 9), 1},
      {"body not JSON", rpc::RawFrame("nope"), 1},
      {"length 0", rpc::RawFrame("", 0), 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> shutdowns;
    // One folder per process, reused by every case and removed after each one.
    std::string dir = std::filesystem::temp_directory_path() / ("broker-exit-" + std::to_string(::getpid()));
    auto protector = platform::protect::NewKeyFileProtector(dir + "/key");
    auto out = std::make_shared<rpc::MemoryWriter>();
    BrokerConfig config{
        .input = std::make_shared<rpc::MemoryReader>(rpc::RawFrame(rpc::EncodeRequest({.id = 9, .channel = "x"})) + c.tail),
        .output = out,
        .openStore = [&] { return SecureStore::Open({.data_home = dir, .protector = protector.get(), .entropy = "e"}); },
        .shutdown = [&](Broker& b) { shutdowns.push_back(b.ctx->Done() ? "cancelled" : "live"); },
    };
    EXPECT_EQ(runBroker(config), c.code) << c.name;
    // Shutdown runs exactly once, and only after the broker's context has been cancelled, whatever
    // the exit code.
    EXPECT_EQ(shutdowns, std::vector<std::string>{"cancelled"}) << c.name;
    std::filesystem::remove_all(dir);
  }
}

// The input ends right after a request: shut-down waits for the running task (within a bound),
// so what it stores is complete before the process may exit.
TEST(BrokerTest, RunningTasksFinishBeforeShutdownWithinTheDrainTime) {
  std::string dir = std::filesystem::temp_directory_path() / ("broker-drain-" + std::to_string(::getpid()));
  auto protector = platform::protect::NewKeyFileProtector(dir + "/key");
  // Shared with the stuck handler, which the broker keeps (and runs) after this test has gone on.
  auto stuck = std::make_shared<Gate>();
  std::atomic<bool> saved{false};
  auto handlers = std::make_shared<WaitGroup>();
  std::vector<std::string> seen;
  // Each run feeds one request and then end of input, so runBroker starts shutting down while the
  // handler is still running.
  auto run = [&](const char* method, std::chrono::milliseconds drain) {
    BrokerConfig config{
        .input = std::make_shared<rpc::MemoryReader>(rpc::RawFrame(rpc::EncodeRequest({.id = 1, .channel = "test", .method = method}))),
        .output = std::make_shared<rpc::MemoryWriter>(),
        .openStore = [&] { return SecureStore::Open({.data_home = dir, .protector = protector.get(), .entropy = "e"}); },
        .drainTimeout = drain,
        .start =
            [&](Broker& b) {
              b.dispatcher.Register("test", "save", [&](auto&, auto&) -> Result<Json> {
                std::this_thread::sleep_for(100ms);
                saved = true;
                return Json(nullptr);
              });
              // Ignores its context: only the drain bound ends the wait for it.
              b.dispatcher.Register("test", "stuck", [stuck, handlers](auto&, auto&) -> Result<Json> {
                // handlers and stuck are captured by value, so they outlive this test body if the
                // broker thread still runs the handler.
                handlers->Add();
                {
                  std::unique_lock lock(stuck->mu);
                  ++stuck->waiting;
                  stuck->cv.notify_all();
                  stuck->cv.wait(lock, [&] { return stuck->open; });
                }
                handlers->Done();
                return Json(nullptr);
              });
            },
        .shutdown = [&](Broker&) { seen.push_back(saved ? "saved" : "not saved"); },
    };
    return runBroker(config);
  };
  // "save" takes 100 ms, and the full drain time lets it finish before shutdown looks at saved.
  EXPECT_EQ(run("save", std::chrono::milliseconds(kDrainTimeout)), 0);
  EXPECT_EQ(seen, std::vector<std::string>{"saved"});
  auto start = std::chrono::steady_clock::now();
  // With a 50 ms drain, runBroker must return 0 while "stuck" is still blocked; 30 s is a loose
  // upper bound.
  EXPECT_EQ(run("stuck", 50ms), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  // The test releases the still-running handler and waits for it to return before deleting the
  // folder.
  stuck->WaitForWaiting(1);
  stuck->Open();
  handlers->Wait();
  std::filesystem::remove_all(dir);
}

// The expected exit code is 2, and not one byte of input may be consumed.
TEST(BrokerTest, StoreThatCannotOpenExitsTwoWithoutReading) {
  auto input = std::make_shared<rpc::MemoryReader>(rpc::RawFrame("{}"));
  BrokerConfig config{
      .input = input,
      .output = std::make_shared<rpc::MemoryWriter>(),
      .openStore = []() -> Result<std::unique_ptr<SecureStore>> { return Fail("user directory unavailable"); },
  };
  EXPECT_EQ(runBroker(config), 2);
  EXPECT_EQ(input->consumed(), 0u);
}

}  // namespace
}  // namespace ostrevane::native
