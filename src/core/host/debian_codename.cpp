/*
 * Asks lsb_release for the code name and parses the os-release text only when that gives nothing.
 * A RememberedCodename registers itself in a thread-local pointer, through which debianCodename
 * finds the answer kept from an earlier call.
 */
#include "core/host/debian_codename.hpp"

#include "core/exec/checked_run.hpp"

namespace tamrel::host {

std::string codenameFromOsRelease(std::string_view osRelease) {
    constexpr std::string_view key = "VERSION_CODENAME=";
    while (!osRelease.empty()) {
        size_t newline = osRelease.find('\n');
        std::string_view line = osRelease.substr(0, newline);
        if (line.starts_with(key)) {
            std::string_view value = line.substr(key.size());
            size_t first = value.find_first_not_of('"');
            if (first == std::string_view::npos) return {};
            // For "bookworm" in quotes, first is 1 and the last match 8, so 8 characters are kept.
            return std::string(value.substr(first, value.find_last_not_of('"') - first + 1));
        }
        if (newline == std::string_view::npos) break;
        osRelease.remove_prefix(newline + 1);
    }
    return {};
}

namespace {

thread_local RememberedCodename* remembered = nullptr;

}  // namespace

// Nested objects form a stack through outer_, so they must be destroyed in reverse order; an inner
// one starts without the outer's answer.
RememberedCodename::RememberedCodename() : outer_(remembered) {
    remembered = this;
}

RememberedCodename::~RememberedCodename() {
    remembered = outer_;
}

std::string debianCodename(std::string_view osRelease) {
    std::string reported;
    if (remembered && remembered->reported_) {
        reported = *remembered->reported_;
    } else {
        reported = exec::runChecked({"lsb_release", "-sc"}).outputOrWarn();
        // An empty answer is kept too, so the command is not run again.
        if (remembered) remembered->reported_ = reported;
    }
    if (!reported.empty()) return reported;
    return codenameFromOsRelease(osRelease);
}

}  // namespace tamrel::host
