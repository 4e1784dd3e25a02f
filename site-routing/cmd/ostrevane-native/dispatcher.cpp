/*
 * The request router: requests are looked up by exact channel and method first, then by channel
 * alone, and otherwise answered with the general unsupported error. Text methods are also recorded
 * in a separate set so that a request carrying no arguments can be refused before any handler
 * runs.
 */
#include "site-routing/cmd/ostrevane-native/dispatcher.h"

#include "site-routing/cmd/ostrevane-native/dispatch_args.h"

namespace ostrevane::native {

Error Unsupported() { return Error::Public("unsupported", "Действие недоступно в этой версии приложения"); }

void Dispatcher::Register(const std::string& channel, const std::string& method, Handler handler) {
  // Registering the same channel and method again replaces the earlier handler.
  methods_[{channel, method}] = std::move(handler);
}

void Dispatcher::RegisterText(const std::string& channel, const std::string& method, Handler handler) {
  Register(channel, method, std::move(handler));
  // Calls Register first, so a text method always has a handler as well.
  textMethods_.insert({channel, method});
}

void Dispatcher::RegisterChannel(const std::string& channel, Handler handler) {
  channels_[channel] = std::move(handler);
}

Result<Json> Dispatcher::handle(const ContextPtr& ctx, const std::string& channel, const std::string& method,
                                const Json& args, bool hasArgs) const {
  // Checked first, so a text method without arguments is refused even though it has a handler.
  if (!hasArgs && textMethods_.contains({channel, method})) return std::unexpected(TextRequired());
  if (auto it = methods_.find({channel, method}); it != methods_.end()) return it->second(ctx, args);
  // Channel handlers only see methods with no exact registration of their own.
  if (auto it = channels_.find(channel); it != channels_.end()) return it->second(ctx, args);
  return std::unexpected(Unsupported());
}

}  // namespace ostrevane::native
