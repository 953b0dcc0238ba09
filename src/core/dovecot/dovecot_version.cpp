#include "core/dovecot/dovecot_version.hpp"

#include <charconv>
#include <string>

#include "core/exec/checked_run.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::dovecot {

namespace {

// The decimal integer at the start of `piece`, with an optional sign; anything after its digits
// is ignored.
std::optional<int> leadingInteger(std::string_view piece) {
    if (piece.starts_with('+')) piece.remove_prefix(1);
    int value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc() || end == piece.data()) return std::nullopt;
    return value;
}

// The one run of "dovecot --version" both readers below view: the version is the first word of
// its standard output ("2.3.19.1 (9b53102964)").
exec::CheckedRun runVersion() {
    return exec::runChecked({"dovecot", "--version"});
}

}  // namespace

std::optional<Version> readVersion(std::string_view text) {
    auto words = text::splitFields(text::trimSpace(text), " \t\n\r\v\f");
    if (words.empty()) return std::nullopt;
    auto pieces = text::splitOn(words.front(), '.');
    if (pieces.size() < 2) return std::nullopt;
    auto major = leadingInteger(pieces[0]);
    auto minor = leadingInteger(pieces[1]);
    if (!major || *major == 0 || !minor) return std::nullopt;
    return Version{*major, *minor};
}

Version detectVersion() {
    // Whatever its exit status, a version it printed is the installed one.
    if (auto version = readVersion(runVersion().result.out)) return *version;
    auto package = exec::runChecked({"dpkg-query", "-W", "-f=${Version}", "dovecot-core"},
                                    {.capture = exec::Capture::separate});
    if (package.ok()) {
        std::string_view text = package.result.out;
        if (size_t colon = text.find(':'); colon != std::string_view::npos) {
            text.remove_prefix(colon + 1);
        }
        if (auto version = readVersion(text)) return *version;
    }
    return Version{};
}

bool uses24Syntax(Version version) {
    return version.major > 2 || (version.major == 2 && version.minor >= 4);
}

std::string versionFromOutput(std::string_view output) {
    std::string_view text = text::trimSpace(output);
    return std::string(text.substr(0, text.find_first_of(" \t\n\r\v\f")));
}

std::string versionText() {
    return versionFromOutput(runVersion().outputOrWarn());
}

}  // namespace tamrel::dovecot
