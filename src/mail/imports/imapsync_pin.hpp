#pragma once

#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/text/ascii.hpp"

namespace tamrel::mail {

// The IMAP copy script the agent installs when the host has none: the file "imapsync" at one
// revision of the project's public source repository, checked against the SHA-256 digest of that
// file before it is kept. The IMAP import's fallback and the role set-up install the same file.
inline constexpr std::string_view kImapsyncRevision = "023535075cbfb4b364fee419330a1910cd57ec95";

// The digest of the file at kImapsyncRevision, measured from the file; IMAPSYNC_SHA256 overrides
// it per host.
inline constexpr std::string_view kImapsyncSha256 =
    "225aee11da6e9d4cad90421a9a7b3e895d16d2c414ea8def415ada7226e90662";

inline constexpr std::string_view kImapsyncProgram = "/usr/bin/imapsync";

// Where the script comes from and the digest it must have.
struct ImapsyncSource {
    std::string url;
    std::string sha256;
};

// The origin and digest of the configuration (IMAPSYNC_ORIGIN, IMAPSYNC_SHA256), the pinned
// digest when none is set; the path on the origin is always that of the pinned revision.
inline ImapsyncSource imapsyncSource(const Config& cfg) {
    std::string url = cfg.imapsyncOrigin;
    while (url.ends_with('/')) url.pop_back();
    url += "/imapsync/imapsync/";
    url += kImapsyncRevision;
    url += "/imapsync";
    return {.url = std::move(url),
            .sha256 = cfg.imapsyncSha256.empty() ? std::string(kImapsyncSha256)
                                                 : text::toLowerAscii(cfg.imapsyncSha256)};
}

}  // namespace tamrel::mail
