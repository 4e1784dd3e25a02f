#pragma once

// In-memory stand-ins for tests without root: FakeFilter keeps the text of every applied
// ruleset and knows which sessions are still open; FakeProcessGroup records who joined.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/filter/filter.h"
#include "platform/filter/process_group.h"

namespace ostrevane::platform::filter {

class FakeFilter final : public Filter {
 public:
  Result<std::unique_ptr<Session>> Apply(std::string_view ruleset) override;

  // The next Apply fails with this error and installs nothing.
  void FailNext(Error error);
  // Rulesets of the sessions still open, oldest first.
  std::vector<std::string> Active() const;
  int applied() const;

 private:
  class FakeSession;
  struct State {
    std::mutex mu;
    std::vector<std::pair<int, std::string>> active;
    int next_id = 0;
    int applied = 0;
    std::optional<Error> fail_next;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class FakeProcessGroup final : public ProcessGroup {
 public:
  explicit FakeProcessGroup(std::string rule_path = "unified/ostrevane-native-42", int level = 1)
      : rule_path_(std::move(rule_path)), level_(level) {}

  const std::string& RulePath() const override { return rule_path_; }
  int Level() const override { return level_; }
  Status Join(pid_t pid) override {
    joined_.push_back(pid);
    return Ok();
  }
  const std::vector<pid_t>& joined() const { return joined_; }

 private:
  std::string rule_path_;
  int level_;
  std::vector<pid_t> joined_;
};

}  // namespace ostrevane::platform::filter
