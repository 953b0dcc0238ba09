/*
 * Fetches the digest file published beside a download and reduces it to bare lowercase hex, the
 * form downloadVerified compares against.
 */
#include "core/download/published_digest.hpp"

#include <algorithm>
#include <cctype>

#include "core/download/fetch_body.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel {

Result<std::string> fetchPublishedDigest(const std::string& fileUrl) {
    const std::string url = fileUrl + ".sha256";
    auto fetched = fetchBody(url, 4096);
    if (!fetched) return wrapf(fetched.error(), "digest {}: {}", url);
    if (fetched->status != 200) return failf("digest {}: HTTP status {}", url, fetched->status);
    std::string_view text = text::trimSpace(fetched->body);
    // Keeps the first word, so a line of hex followed by a file name gives the hex alone; without
    // white space, npos makes substr take the whole text.
    std::string digest(text.substr(0, text.find_first_of(" \t\r\n")));
    std::ranges::transform(digest, digest.begin(), [](unsigned char c) { return std::tolower(c); });
    if ((digest.size() != 64 && digest.size() != 128) ||
        digest.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return failf("digest {}: no SHA-256 digest", url);
    }
    return digest;
}

}  // namespace tamrel
