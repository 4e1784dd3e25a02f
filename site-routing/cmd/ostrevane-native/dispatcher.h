#pragma once

// The broker's handler table: every accepted request is routed here by channel and method.
// Anything not registered is answered "unsupported".

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace ostrevane::native {

using Json = nlohmann::json;
// Runs on a request task under the request's context; `args` is the request's raw arguments
// (null when there are none).
using Handler = std::function<Result<Json>(const ContextPtr& ctx, const Json& args)>;

class Dispatcher {
 public:
  // Registered before serving starts; the table is only read afterwards.
  void Register(const std::string& channel, const std::string& method, Handler handler);
  // A method whose arguments are one string (the handler reads them with argString, where JSON
  // null is ""): a request with no arguments at all is refused with argString's error before
  // the handler runs.
  void RegisterText(const std::string& channel, const std::string& method, Handler handler);
  // Answers every method of the channel that has no handler of its own.
  void RegisterChannel(const std::string& channel, Handler handler);

  // `hasArgs`: the request carried arguments (`args` is then their value, null included).
  Result<Json> handle(const ContextPtr& ctx, const std::string& channel, const std::string& method,
                      const Json& args, bool hasArgs = true) const;

 private:
  std::map<std::pair<std::string, std::string>, Handler> methods_;
  std::map<std::string, Handler> channels_;
  std::set<std::pair<std::string, std::string>> textMethods_;
};

// The general answer for a channel or method this version does not serve.
Error Unsupported();

}  // namespace ostrevane::native
