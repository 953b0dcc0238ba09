/*
 * Finds out what the installed nginx supports from its version and its build options.
 * usesHTTP2Directive and hasQuicSupport keep their first answer in a function-local static, so an
 * nginx replaced later goes unnoticed until the process restarts.
 */
#include "core/nginx/nginx_probes.hpp"

#include <cctype>
#include <string>

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_version.hpp"
#include "core/text/ascii.hpp"

namespace tamrel::nginx {

namespace {

// The decimal number formed by the leading digits of `part`; none reads as 0.
int leadingNumber(std::string_view part) {
    int value = 0;
    for (char c : part) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool probeQuic() {
    // nginx prints the -V output on stderr, so both streams are captured.
    exec::CheckedRun result =
        exec::runChecked({"nginx", "-V"}, {.capture = exec::Capture::combined});
    if (!result.ok()) return false;
    std::string text = text::toLowerAscii(result.result.out);
    if (text.find("http_v3") == std::string::npos && text.find("with-quic") == std::string::npos) {
        return false;
    }
    logInfo("nginx: HTTP/3 QUIC support detected");
    return true;
}

}  // namespace

bool versionAtLeast(std::string_view version, int major, int minor, int patch) {
    size_t first = version.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return false;
    version = version.substr(first, version.find_last_not_of(" \t\r\n") - first + 1);

    int parts[3] = {0, 0, 0};
    size_t count = 0;
    for (size_t start = 0; count < 3;) {
        size_t dot = count < 2 ? version.find('.', start) : std::string_view::npos;
        // Without a further dot, the length is at least what remains and substr clamps it. The
        // third part takes the whole rest, so "1.22.1-debian" gives 1, 22 and 1.
        parts[count++] = leadingNumber(version.substr(start, dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (count < 2) return false;
    // The first part that differs decides: 1.22.1 against 1.25.1 ends at 22 > 25, false. A version
    // "1.25" has patch 0 and fails on 0 >= 1.
    if (parts[0] != major) return parts[0] > major;
    if (parts[1] != minor) return parts[1] > minor;
    return parts[2] >= patch;
}

bool usesHTTP2Directive() {
    static const bool directive = versionAtLeast(version(), 1, 25, 1);
    return directive;
}

bool hasQuicSupport() {
    static const bool quic = probeQuic();
    return quic;
}

}  // namespace tamrel::nginx
