/*
 * Edits renewal texts in memory and writes back just those that change. pinPreferredChain does the
 * pure text work, and its nullopt tells the start-up pass to leave the file untouched. A file that
 * fails to read or write is skipped and the pass goes on with the next.
 */
#include "core/certchain/preferred_chain.hpp"

#include "core/certchain/renewal_files.hpp"
#include "core/fs/path_parts.hpp"
#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel {

namespace {

constexpr std::string_view pinLine = "preferred_chain = ISRG Root X1";

}  // namespace

std::optional<std::string> pinPreferredChain(std::string_view renewalText) {
    if (renewalText.find("preferred_chain") != std::string_view::npos) return std::nullopt;
    std::string out;
    // The 20 spare bytes cover the longest addition, the 17 of a new section header with its two
    // newlines.
    out.reserve(renewalText.size() + pinLine.size() + 20);
    bool pinned = false;
    size_t start = 0;
    for (;;) {
        size_t end = renewalText.find('\n', start);
        // On the last line `end` is npos; the count is then larger than what is left, and substr
        // cuts it to the text's end.
        std::string_view line = renewalText.substr(start, end - start);
        out.append(line);
        if (!pinned && text::trimSpace(line) == "[renewalparams]") {
            out.append("\n").append(pinLine);
            pinned = true;
        }
        if (end == std::string_view::npos) break;
        out.push_back('\n');
        start = end + 1;
    }
    if (!pinned) out.append("\n[renewalparams]\n").append(pinLine);
    return out;
}

void ensureCertbotPreferredChain() {
    for (const std::string& path : renewalFilePaths()) {
        auto text = fs::readFile(path);
        if (!text) continue;
        auto pinned = pinPreferredChain(*text);
        if (!pinned) continue;
        if (auto ok = rewriteRenewalFile(path, *pinned); !ok) {
            logWarn("ensureCertbotPreferredChain: write failed",
                    {{"file", path}, {"error", ok.error().text()}});
            continue;
        }
        logInfo("ensureCertbotPreferredChain: pinned chain to ISRG Root X1",
                {{"file", std::string(fs::baseName(path))}});
    }
}

}  // namespace tamrel
