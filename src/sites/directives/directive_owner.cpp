#include "sites/directives/directive_owner.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>

#include "core/customer/vhost_claim.hpp"
#include "core/fs/read_file.hpp"
#include "sites/apps/app_service.hpp"

namespace tamrel::sites {

namespace {

void addPorts(std::string_view text, const RE2& line, std::vector<unsigned>& ports) {
    re2::StringPiece rest(text.data(), text.size());
    std::string digits;
    while (RE2::FindAndConsume(&rest, line, &digits)) {
        unsigned port = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (ec == std::errc() && end == digits.data() + digits.size() && port > 0 &&
            port <= 65535) {
            ports.push_back(port);
        }
    }
}

}  // namespace

std::vector<unsigned> customerPassPorts(const Config& cfg, std::string_view user) {
    static const RE2 unitPort(R"((?m)^Environment=PORT=(\d{1,5})\s*$)");
    static const RE2 vhostPass(R"((?m)^[ \t]*proxy_pass[ \t]+http://127\.0\.0\.1:(\d{1,5});)");
    std::vector<unsigned> ports;
    if (auto unit = fs::readFile(appServiceUnitPath(user))) addPorts(*unit, unitPort, ports);
    for (const std::string& vhost : customer::customerVhostTexts(cfg, user)) {
        addPorts(vhost, vhostPass, ports);
    }
    std::ranges::sort(ports);
    ports.erase(std::ranges::unique(ports).begin(), ports.end());
    return ports;
}

DirectiveOwner directiveOwnerOf(const Config& cfg, const std::string& user) {
    return {.webRoot = cfg.webRoot, .user = user, .ports = customerPassPorts(cfg, user)};
}

}  // namespace tamrel::sites
