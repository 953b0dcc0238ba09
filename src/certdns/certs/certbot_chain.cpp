#include "certdns/certs/certbot_chain.hpp"

namespace tamrel::certdns {

std::vector<std::string> certbotExpandTail(const std::string& email) {
    std::vector<std::string> tail{"--non-interactive", "--agree-tos", "--expand"};
    if (email.empty()) {
        tail.emplace_back("--register-unsafely-without-email");
    } else {
        tail.insert(tail.end(), {"--email", email});
    }
    tail.insert(tail.end(), certbotPreferredChainArgs.begin(), certbotPreferredChainArgs.end());
    return tail;
}

}  // namespace tamrel::certdns
