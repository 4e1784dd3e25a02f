#pragma once

// The site-routing engine as the manager's engine: started on the connection's packet session,
// bind and protector with the manager's options.

#include "site-routing/internal/tunnel/engine.h"

namespace ostrevane::tunnel {

EngineFactory SiteRoutingEngines();

}  // namespace ostrevane::tunnel
