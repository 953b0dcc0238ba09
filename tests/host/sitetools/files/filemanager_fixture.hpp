#pragma once

// What the file manager tests share: customers whose homes are laid out as site creation leaves
// them, a site created through the API for nginx to serve, and small request helpers.

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/wait/wait_until.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/nginx_workers.hpp"
#include "support/site_pages.hpp"
#include "support/web_globals.hpp"

namespace tamrel::test {

// A customer made like site creation makes one: the home <user>:www-data 0710, public_html
// <user>:www-data 0755, logs root:<user> 0750.
inline void addCustomer(const std::string& user) {
    std::string home = homeOf(user);
    shell("mkdir -p /var/www/customers && useradd -r -U -s /bin/false -m -d " + home + " " + user +
          " && mkdir -p " + home + "/public_html " + home + "/logs && chown -R " + user +
          ":www-data " + home + " && chmod 0710 " + home + " && chmod 0755 " + home +
          "/public_html && chown root:" + user + " " + home + "/logs && chmod 0750 " + home +
          "/logs");
}

// The route's address with the user and the path as query parameters (the path escaped).
inline std::string query(const std::string& route, const std::string& user,
                         const std::string& path) {
    std::string escaped;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
            escaped += static_cast<char>(c);
        } else {
            escaped += fmt::format("%{:02X}", c);
        }
    }
    std::string base = route.empty() ? "/api/v1/filemanager" : "/api/v1/filemanager/" + route;
    return base + "?username=" + user + "&path=" + escaped;
}

// A multipart form with the files under the field "files".
inline HttpRequest uploadRequest(const std::string& user, const std::string& dir,
                                 const std::vector<std::pair<std::string, std::string>>& files) {
    HttpRequest request;
    request.method = "POST";
    request.path = query("upload", user, dir);
    request.contentType = "multipart/form-data; boundary=fmb0undary";
    for (const auto& [name, content] : files) {
        request.body +=
            "--fmb0undary\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + name +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
    }
    request.body += "--fmb0undary--\r\n";
    return request;
}

// nginx reloads in the background: waits (generously) until `path` answers `text`.
inline void expectServed(const std::string& host, const std::string& path,
                         const std::string& text) {
    std::string got;
    if (wait::until(std::chrono::seconds(120), [&] { return (got = page(host, path)) == text; })) {
        waitForOldNginxWorkersToStopAccepting();
        return;
    }
    ADD_FAILURE() << host << path << " answers " << got << " (" << statusOf(host, path) << "), not "
                  << text;
}

// The agent with the web role's pieces laid down and nginx and PHP-FPM running, so sites can be
// created through the API.
class FileManagerSuite : public AgentSuite {
  protected:
    static void startWebAgent() {
        setUpWebGlobals();
        shell(
            "mkdir -p /run/systemd/system && systemctl start nginx && systemctl start php8.2-fpm");
        startAgent();
    }

    static void createSite(const std::string& user, const std::string& domain) {
        HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(300));
        HttpResponse r = slow.post("/api/v1/sites", Json{{"username", user},
                                                         {"domain", domain},
                                                         {"document_root", "public_html"},
                                                         {"php_version", "8.2"}});
        ASSERT_EQ(r.status, 201) << r.body;
    }
};

}  // namespace tamrel::test
