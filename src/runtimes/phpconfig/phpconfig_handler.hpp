#pragma once

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/tmpl/template.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::runtimes {

// The handler of PUT /api/v1/phpconfig/:username. Holds the configuration and its own parsed
// copy of the pool template.
struct PHPConfigHandler {
    const Config* cfg;
    tmpl::Template phpfpmTmpl;

    void Update(http::Context& ctx) const;
};

// Parses the embedded pool template; failure: "parse phpfpm template: <why>".
Result<PHPConfigHandler> NewPHPConfigHandler(const Config& cfg);

}  // namespace tamrel::runtimes
