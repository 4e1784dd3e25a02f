// The address splitter, the path decoder and the site-routing domain normaliser on any text:
// they read what the UI application and the service hand the native host.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "site-routing/cmd/ostrevane-native/service_url.h"
#include "site-routing/cmd/ostrevane-native/site_domain.h"

using namespace ostrevane::native;

extern "C" int NativeFuzzServiceText(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = ParseUrl(text)) {
    // What was split off must add up to no more than the text.
    std::size_t parts = url->scheme.size() + url->host.size() + url->path.size() + (url->userinfo ? url->userinfo->size() : 0) +
                        (url->port ? url->port->size() : 0) + (url->query ? url->query->size() : 0) +
                        (url->fragment ? url->fragment->size() : 0);
    if (parts > text.size()) std::abort();
    if (auto path = DecodePath(url->path); path && path->size() > url->path.size()) std::abort();
  }
  if (auto domain = normalizeDomain(text)) {
    // A normalised name normalises to itself.
    auto again = normalizeDomain(domain->ascii);
    if (!again || again->ascii != domain->ascii) std::abort();
  }
  return 0;
}
