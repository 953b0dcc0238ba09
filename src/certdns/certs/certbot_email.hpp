#pragma once

#include <string_view>

namespace tamrel::certdns {

// True when `email` can be handed to certbot as the ACME account's address: it holds no blank,
// tab, line break, ";", "|", "&", "$", backquote or backslash, so it stays one word wherever it
// is written. An empty address passes.
constexpr bool isCertbotEmailSafe(std::string_view email) {
    return email.find_first_of(" \t\n\r;|&$`\\") == std::string_view::npos;
}

}  // namespace tamrel::certdns
