#pragma once

// Test support for the broker's services: a broker record over a store in a temporary folder, a
// scripted worker, an HTTPS client that answers from a script and records what it was asked,
// and background tasks that run only when the test says so.

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>

#include "site-routing/cmd/ostrevane-native/broker.h"
#include "site-routing/cmd/ostrevane-native/services.h"

namespace ostrevane::native::testing {

// Records every call; answers from `answers` by method (else the disconnected status), or from
// `hook` when one is set.
class ScriptedWorker final : public WorkerClient {
 public:
  Result<Json> Call(const ContextPtr& ctx, const std::string& channel, const std::string& method, const Json& args) override {
    std::function<Result<Json>(const std::string&, const Json&)> hook;
    {
      std::lock_guard lock(mu);
      calls.push_back({channel + " " + method, args});
      hook = this->hook;
      if (!hook) {
        if (auto it = answers.find(method); it != answers.end()) return it->second;
        return DisconnectedStatus();
      }
    }
    (void)ctx;
    return hook(method, args);
  }
  std::vector<std::pair<std::string, Json>> Calls(const std::string& name) {
    std::lock_guard lock(mu);
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& call : calls) {
      if (call.first == name) out.push_back(call);
    }
    return out;
  }
  void SetStage(const std::string& stage) {
    std::lock_guard lock(mu);
    answers.insert_or_assign("status", Json{{"stage", stage}, {"profileId", "p1"}});
  }

  std::mutex mu;
  std::vector<std::pair<std::string, Json>> calls;
  std::map<std::string, Result<Json>> answers;
  std::function<Result<Json>(const std::string&, const Json&)> hook;
};

// An HTTPS client whose replies come from a queue (the last one repeats); every request is kept.
class ScriptedHttp {
 public:
  struct Made {
    std::chrono::milliseconds timeout;
    std::size_t max_body;
  };

  HttpClientFactory Factory() {
    return [this](std::chrono::milliseconds timeout, std::size_t max_body) -> Result<std::unique_ptr<platform::http::Client>> {
      std::lock_guard lock(mu_);
      made.push_back({timeout, max_body});
      if (unavailable) return Fail("no physical network");
      return std::unique_ptr<platform::http::Client>(new Client(*this));
    };
  }
  void Reply(Result<platform::http::Response> reply) {
    std::lock_guard lock(mu_);
    replies_.push_back(std::move(reply));
  }
  void Reply(int status, std::string body) { Reply(platform::http::Response{.status = status, .body = std::move(body)}); }
  // From now on every request gets this reply.
  void Always(Result<platform::http::Response> reply) {
    {
      std::lock_guard lock(mu_);
      replies_.clear();
    }
    Reply(std::move(reply));
  }
  void Always(int status, std::string body) { Always(platform::http::Response{.status = status, .body = std::move(body)}); }
  std::vector<platform::http::Request> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Blocks (real time, at most 10 s) until n requests were made.
  bool WaitForRequests(std::size_t n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_.size() >= n; });
  }

  std::vector<Made> made;
  bool unavailable = false;

 private:
  class Client final : public platform::http::Client {
   public:
    explicit Client(ScriptedHttp& owner) : owner_(owner) {}
    Result<platform::http::Response> Do(const ContextPtr&, const platform::http::Request& request) override {
      std::lock_guard lock(owner_.mu_);
      owner_.requests_.push_back(request);
      owner_.changed_.notify_all();
      if (owner_.replies_.empty()) return platform::http::Response{.status = 200, .body = "{}"};
      auto reply = owner_.replies_.front();
      if (owner_.replies_.size() > 1) owner_.replies_.pop_front();
      return reply;
    }

   private:
    ScriptedHttp& owner_;
  };

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Result<platform::http::Response>> replies_;
  std::vector<platform::http::Request> requests_;
};

// Background tasks kept until RunBackground.
class HeldTasks {
 public:
  std::function<void(std::function<void()>)> Spawner() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
    };
  }
  // Runs every held task (and those they hold meanwhile); returns how many ran.
  int RunAll() {
    int ran = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mu_);
        if (tasks_.empty()) return ran;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
      ++ran;
    }
  }
  std::size_t Size() {
    std::lock_guard lock(mu_);
    return tasks_.size();
  }

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
};

// A broker record over a fresh store; `deps` holds the fakes above.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("ostrevane-services-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    protector_ = platform::protect::NewKeyFileProtector((dir_ / "state.key").string());
    auto store = SecureStore::Open({.data_home = dir_.string(), .protector = protector_.get(), .entropy = "e"});
    ASSERT_TRUE(store.has_value()) << store.error().Message();
    (void)(*store)->ReadError();  // the first state is on disk before a test looks at the folder
    broker_.store = std::move(*store);
    std::tie(broker_.ctx, broker_.cancel) = Context::WithCancel(Context::BackgroundOn(clock()));
    worker_ = std::make_shared<ScriptedWorker>();
    deps_ = ServiceDependencies{
        .worker = worker_,
        .background = tasks_.Spawner(),
        .httpClients = http_.Factory(),
        .siteCapability = [this] { return capable_; },
        .discover = [] { return Fail("no physical network"); },
        .lookupIPv4 = [](const ContextPtr&, const network::Physical&, const std::string&) {
          return Result<std::vector<netaddr::Addr>>(Fail("no lookup"));
        },
        .echo = [](const ContextPtr&, const network::Physical&, const std::string&, const netaddr::Addr&) {
          return Result<long long>(Fail("no echo"));
        },
        .openInstaller = [](const std::string&) { return Status(Fail("no opener")); },
    };
  }
  void TearDown() override {
    if (broker_.cancel) broker_.cancel();
    std::filesystem::remove_all(dir_);
  }
  virtual Clock& clock() { return Clock::System(); }

  Result<Json> Call(const std::string& channel, const std::string& method, const Json& args = nullptr) {
    return broker_.dispatcher.handle(broker_.ctx, channel, method, args);
  }
  // "code: message" of a refused call, "answered" otherwise.
  std::string Refusal(const std::string& channel, const std::string& method, const Json& args = nullptr) {
    auto result = Call(channel, method, args);
    if (result) return "answered";
    const PublicError* answer = result.error().FindPublic();
    return answer ? answer->code + ": " + answer->message : "plain: " + result.error().text();
  }
  UserState State() {
    return *broker_.store->Read([](const UserState& state) { return state; });
  }

  std::filesystem::path dir_;
  std::unique_ptr<platform::protect::DataProtector> protector_;
  Broker broker_;
  std::shared_ptr<ScriptedWorker> worker_;
  ScriptedHttp http_;
  HeldTasks tasks_;
  bool capable_ = true;
  ServiceDependencies deps_;
};

}  // namespace ostrevane::native::testing
