/*
 * Builds the address and the cache file name of one page's preview and tests the page path they
 * come from. Address and file name both treat "" and "/" as the same start page through
 * urlPagePath, so the two share one cached picture.
 */
#include "sitetools/screenshots/screenshot_target.hpp"

#include <iterator>

#include <fmt/format.h>

#include "core/text/ascii.hpp"

namespace tamrel::sitetools {

namespace {

void appendHex(std::string& out, std::string_view bytes) {
    for (unsigned char c : bytes) fmt::format_to(std::back_inserter(out), "{:02x}", c);
}

}  // namespace

bool isSafePagePath(std::string_view path) {
    if (path.empty()) return true;
    if (path.front() != '/') return false;
    for (unsigned char c : path) {
        // The loop variable is unsigned: a UTF-8 byte such as 0xc3 counts as 195 and passes, where
        // a signed char would be negative and fall under 0x20.
        if (c <= 0x20 || c == 0x7f || c == '\\') return false;
    }
    return true;
}

std::string_view urlPagePath(std::string_view path) {
    return path == "/" ? std::string_view() : path;
}

std::string screenshotUrl(std::string_view scheme, std::string_view domain,
                          std::string_view pagePath) {
    return fmt::format("{}://{}{}", scheme, domain, urlPagePath(pagePath));
}

std::string screenshotFileName(std::string_view user, std::string_view domain,
                               std::string_view pagePath) {
    std::string name(user);
    name += '_';
    appendHex(name, text::toLowerAscii(domain));
    if (std::string_view page = urlPagePath(pagePath); !page.empty()) {
        name += '_';
        appendHex(name, page);
    }
    name += ".jpg";
    return name;
}

}  // namespace tamrel::sitetools
