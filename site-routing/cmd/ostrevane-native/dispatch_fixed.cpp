// Channels whose other methods have fixed refusals of their own: ostrevane/routing refuses
// everything, and the methods that the update and latency-probe handlers do not register are
// refused with those channels' own texts.

#include "site-routing/cmd/ostrevane-native/dispatch.h"
#include "site-routing/cmd/ostrevane-native/dispatch_args.h"

namespace ostrevane::native {

namespace {

Handler Refusing(std::string code, std::string message) {
  return [code = std::move(code), message = std::move(message)](const ContextPtr&, const Json&) -> Result<Json> {
    return std::unexpected(Error::Public(code, message));
  };
}

}  // namespace

void RegisterFixedAnswers(Broker& broker) {
  broker.dispatcher.RegisterChannel("ostrevane/routing",
                                    Refusing("unsupported", platformText("Исключения приложений недоступны в версии ")));
  broker.dispatcher.RegisterChannel("ostrevane/update", Refusing("unsupported", "Действие обновления недоступно"));
  broker.dispatcher.RegisterChannel("ostrevane/ping", Refusing("invalid_request", "Неверный запрос проверки"));
}

}  // namespace ostrevane::native
