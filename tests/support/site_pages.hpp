#pragma once

// What the site tests share: the creation body, and the pages nginx serves on the plain-HTTP
// port.

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {

// True when something (a link included) stands at `path`.
inline bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// The body of a PHP 8.2 site with the document root "public_html".
inline Json siteBody(const std::string& user, const std::string& domain) {
    return Json{{"username", user},
                {"domain", domain},
                {"document_root", "public_html"},
                {"php_version", "8.2"}};
}

// The paths whose state differs between two hostState readings, for a failure message that
// names them rather than printing both trees.
inline std::vector<std::string> changedPaths(const std::map<std::string, std::string>& before,
                                             const std::map<std::string, std::string>& after) {
    std::vector<std::string> changed;
    for (const auto& [path, state] : before) {
        auto it = after.find(path);
        if (it == after.end() || it->second != state) changed.push_back(path);
    }
    for (const auto& [path, state] : after) {
        if (!before.contains(path)) changed.push_back(path);
    }
    return changed;
}

// The page nginx serves for `host`.
inline std::string page(const std::string& host, const std::string& path) {
    return runShell("curl -s -H 'Host: " + host + "' http://127.0.0.1" + path).output;
}

inline std::string statusOf(const std::string& host, const std::string& path) {
    return runShell("curl -s -o /dev/null -w '%{http_code}' -H 'Host: " + host +
                    "' http://127.0.0.1" + path)
        .output;
}

// nginx reloads in the background, like its unit does: waits until `path` of `host` answers
// with a page holding `text`.
inline void waitForPage(const std::string& host, const std::string& path, std::string_view text) {
    for (int i = 0; i < 100; ++i) {
        if (page(host, path).find(text) != std::string::npos) return;
        ::usleep(100'000);
    }
    ADD_FAILURE() << host << path << " is not served";
}

// Waits until the site answers with its welcome page.
inline void waitForSite(const std::string& host) {
    waitForPage(host, "/", "Willkommen!");
}

}  // namespace tamrel::test
