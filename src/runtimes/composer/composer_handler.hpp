#pragma once

#include <string>
#include <vector>

namespace tamrel::http {
class Context;
}

namespace tamrel::runtimes {

// The /api/v1/sites/:username/composer routes: whether a customer's project uses Composer, and
// Composer's install and update run as the customer in the project (its public_html). Holds the
// web root that managed customers live in.
struct ComposerHandler {
    std::string webRoot;

    void Status(http::Context& ctx) const;
    void Install(http::Context& ctx) const;
    void Update(http::Context& ctx) const;

  private:
    void answerComposerRun(http::Context& ctx, const std::vector<std::string>& args) const;
};

}  // namespace tamrel::runtimes
