/*
 * Settles on the one password word for the proxy map: the configured one first, then the one kept
 * on disk, and a newly drawn one last. A word from either of the first two sources has to pass the
 * same letters-and-digits check. A new word is returned only after it has been written, so later
 * calls find the same one.
 */
#include "mail/gateway/proxy_password.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/config/agent_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/text/ascii.hpp"
#include "core/text/random_hex.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::mail {

namespace {

bool isProxyWord(std::string_view word) {
    return !word.empty() && word.size() <= 64 && std::ranges::all_of(word, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// Ten letters a to z, each from a random byte below 234 (nine rounds of the alphabet), so that
// every letter is equally likely.
std::string randomLetters() {
    std::string word;
    while (word.size() < 10) {
        const std::string hex = text::randomHex(16);
        for (size_t i = 0; i + 1 < hex.size() && word.size() < 10; i += 2) {
            // Two hex digits make one byte: "e9" is 233, and 233 % 26 = 25 gives 'z', while "ea"
            // is 234 and is dropped.
            const int byte = text::hexDigitValue(hex[i]) * 16 + text::hexDigitValue(hex[i + 1]);
            if (byte < 234) word += static_cast<char>('a' + byte % 26);
        }
    }
    return word;
}

}  // namespace

Result<std::string> proxyPasswordWord(const Config& cfg) {
    if (!cfg.mailProxyPassword.empty()) {
        // An unusable configured word is an error, not a reason to fall back to the kept one.
        if (!isProxyWord(cfg.mailProxyPassword)) {
            return fail("MAIL_PROXY_PASSWORD must be letters and digits only");
        }
        return cfg.mailProxyPassword;
    }
    if (auto kept = fs::readFile(agentpaths::mailProxyPassword())) {
        // The file ends in a line break, which has to go before the check.
        const std::string word(text::trimSpace(*kept));
        if (isProxyWord(word)) return word;
    } else if (!errorIs(kept.error(), ErrorCode::notFound)) {
        // Only a missing file or an unusable word leads to a new one; after another read error, a
        // new word could differ from the one already in the map's lines.
        return std::unexpected(kept.error());
    }
    ::mkdir(agentpaths::configDir(), 0755);
    std::string word = randomLetters();
    if (auto written = fs::writeFile(agentpaths::mailProxyPassword(), word + "\n",
                                     {.mode = 0600, .owner = 0, .group = 0});
        !written) {
        return std::unexpected(written.error());
    }
    return word;
}

}  // namespace tamrel::mail
