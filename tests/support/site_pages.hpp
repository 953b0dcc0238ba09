#pragma once

// What the site tests share: the creation body, and the pages nginx serves on the plain-HTTP
// port.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/run.hpp"
#include "core/json/json.hpp"
#include "core/wait/wait_until.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/nginx_workers.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::test {

// A customer's home, where site creation makes it.
inline std::string homeOf(const std::string& user) {
    return "/var/www/customers/" + user;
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
    if (wait::until(std::chrono::seconds(120),
                    [&] { return page(host, path).find(text) != std::string::npos; })) {
        waitForOldNginxWorkersToStopAccepting();
        return;
    }
    ADD_FAILURE() << host << path << " is not served: " << page(host, path)
                  << runShell("tail -n 20 /var/log/nginx/error.log").output;
}

// Waits until the site answers with its welcome page.
inline void waitForSite(const std::string& host) {
    waitForPage(host, "/", "Willkommen!");
}

// One answer nginx gave a SiteVisitor.
struct VisitAnswer {
    int status = 0;       // 0 when curl got no answer
    std::string headers;  // the header lines as received
    std::string body;

    // The value of the first header `name` (matched in any letter case); empty when absent.
    std::string header(std::string_view name) const {
        std::string lowered = headers;
        std::ranges::transform(lowered, lowered.begin(),
                               [](unsigned char c) { return std::tolower(c); });
        std::string wanted = "\n" + std::string(name) + ":";
        std::ranges::transform(wanted, wanted.begin(),
                               [](unsigned char c) { return std::tolower(c); });
        size_t at = lowered.find(wanted);
        if (at == std::string::npos) return "";
        size_t start = headers.find_first_not_of(' ', at + wanted.size());
        size_t end = headers.find_first_of("\r\n", start);
        return headers.substr(start, end - start);
    }

    // Whether the answer sets a cookie whose name starts with `prefix` to a value (a cookie
    // cleared by an expiry in the past counts too).
    bool setsCookie(std::string_view prefix) const {
        return headers.find("Set-Cookie: " + std::string(prefix)) != std::string::npos;
    }
};

// A browser of `host` through nginx on the plain-HTTP port: it keeps the cookies the site sets,
// by their domain and path, and follows no redirect. A target is a path or an http:// URL of
// the host.
class SiteVisitor {
  public:
    explicit SiteVisitor(std::string host) : host_(std::move(host)) {}

    VisitAnswer get(const std::string& target) const { return fetch({}, target); }

    // Sends `form` URL-encoded, as a login form would.
    VisitAnswer post(const std::string& target,
                     const std::vector<std::pair<std::string, std::string>>& form) const {
        std::vector<std::string> args;
        for (const auto& [name, value] : form) {
            args.push_back("--data-urlencode");
            args.push_back(name + "=" + value);
        }
        return fetch(std::move(args), target);
    }

  private:
    VisitAnswer fetch(std::vector<std::string> args, const std::string& target) const {
        std::vector<std::string> argv{"curl",
                                      "-s",
                                      "-i",
                                      "--resolve",
                                      host_ + ":80:127.0.0.1",
                                      "-b",
                                      jar_ / "cookies",
                                      "-c",
                                      jar_ / "cookies"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(target.starts_with("http://") ? target : "http://" + host_ + target);
        VisitAnswer answer;
        auto run = exec::run(argv);
        if (!run || !run->ok()) return answer;
        size_t split = run->out.find("\r\n\r\n");
        answer.headers = run->out.substr(0, split);
        answer.body = split == std::string::npos ? "" : run->out.substr(split + 4);
        if (answer.headers.starts_with("HTTP/")) {
            answer.status = std::atoi(answer.headers.c_str() + answer.headers.find(' ') + 1);
        }
        return answer;
    }

    std::string host_;
    TempDir jar_;
};

}  // namespace tamrel::test
