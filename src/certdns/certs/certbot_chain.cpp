/*
 * Builds argument lists for certbot; the tail takes its chain choice from appendPreferredChain, so
 * the root's name is written once and both uses stay equal.
 */
#include "certdns/certs/certbot_chain.hpp"

namespace tamrel::certdns {

void appendPreferredChain(std::vector<std::string>& argv) {
    argv.insert(argv.end(), {"--preferred-chain", "ISRG Root X1"});
}

std::vector<std::string> certbotExpandTail(const std::string& email) {
    std::vector<std::string> tail{"--non-interactive", "--agree-tos", "--expand"};
    if (email.empty()) {
        tail.emplace_back("--register-unsafely-without-email");
    } else {
        tail.insert(tail.end(), {"--email", email});
    }
    appendPreferredChain(tail);
    return tail;
}

}  // namespace tamrel::certdns
