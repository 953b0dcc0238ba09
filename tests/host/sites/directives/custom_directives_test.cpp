// A customer's own nginx directives and the .htaccess import through the running agent, on
// sites created through the API, against real nginx: what nginx accepts serves, what it refuses
// and what reaches outside the customer's site leaves the file and the host as they were.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/wait/wait_until.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

const std::string aliceFile = "/etc/nginx/custom.d/alice.conf";
const std::string docRoot = "/var/www/customers/alice/public_html";

// The header nginx sends for `path` of alice's site, "" when it sends none.
std::string headerOf(const std::string& path, const std::string& name) {
    return runShell("curl -s -o /dev/null -D - -H 'Host: alice.test' http://127.0.0.1" + path +
                    " | tr -d '\\r' | sed -n 's/^" + name + ": //Ip'")
        .output;
}

// nginx reloads in the background: waits until alice's site sends `want` as the header.
void waitForHeader(const std::string& path, const std::string& name, const std::string& want) {
    if (wait::until(std::chrono::seconds(120),
                    [&] { return headerOf(path, name) == want + "\n"; })) {
        waitForOldNginxWorkersToStopAccepting();
        return;
    }
    ADD_FAILURE() << name << " of " << path << " is not " << want << ": " << headerOf(path, name);
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class CustomDirectives : public SiteSuite {
  protected:
    static void SetUpTestSuite() {
        startWebServer();
        startAgent();
        for (const char* user : {"alice", "bob"}) {
            mustCreateSite(siteBody(user, std::string(user) + ".test"));
        }
        waitForSite("alice.test");
        // A static file: its location adds no headers of its own, which would hide the server's.
        ASSERT_TRUE(fs::writeFileAtomic(docRoot + "/h.txt", "h\n", 0644));
    }

    void TearDown() override { ::unlink(systemctlFailPath); }

    static HttpResponse save(const std::string& directives) {
        return client->put("/api/v1/sites/alice/nginx-directives",
                           Json{{"directives", directives}});
    }

    static HttpResponse validate(const std::string& directives) {
        return client->post("/api/v1/nginx/validate-directives", Json{{"directives", directives}});
    }

    static HttpResponse import(const Json& body) {
        return client->post("/api/v1/sites/alice/import-htaccess", body);
    }

    static void placeHtaccess(const std::string& text) {
        ::unlink((docRoot + "/.htaccess").c_str());
        ASSERT_TRUE(fs::writeFileAtomic(docRoot + "/.htaccess", text, 0644));
    }
};

TEST_F(CustomDirectives, SaveReadAndRollBack) {
    HttpResponse r = save("add_header X-Custom \"one\" always;\n");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Nginx-Direktiven gespeichert");
    waitForHeader("/h.txt", "X-Custom", "one");
    r = client->get("/api/v1/sites/alice/nginx-directives");
    EXPECT_EQ(r.json()["data"], (Json{{"directives", "add_header X-Custom \"one\" always;\n"}}));

    // nginx refuses it: the previous file byte for byte, and the site keeps serving.
    const std::string before = fileText(aliceFile);
    r = save("add_header X-Broken;\n");
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["message"],
              "Nginx-Configuration ungültig — Änderung wurde rückgängig gemacht");
    EXPECT_THAT(r.json()["error"].get<std::string>(), StartsWith("nginx -t: "));
    EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr("invalid number of arguments"));
    EXPECT_EQ(fileText(aliceFile), before);
    EXPECT_EQ(runShell("nginx -t").status, 0);
    EXPECT_EQ(headerOf("/h.txt", "X-Custom"), "one\n");

    // The reload fails: the previous file, nginx not told again.
    ASSERT_TRUE(fs::writeFileAtomic(systemctlFailPath, "reload nginx\n", 0644));
    const size_t callsBefore = systemctlCalls().size();
    r = save("add_header X-Custom \"two\" always;\n");
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["message"], "Nginx-Reload fehlgeschlagen");
    // The configured reload command (NGINX_RELOAD_CMD) names the failure.
    EXPECT_THAT(r.json()["error"].get<std::string>(), StartsWith("systemctl reload nginx: "));
    EXPECT_EQ(std::ranges::count(callsSince(callsBefore), std::string("reload nginx")), 1);
    EXPECT_EQ(fileText(aliceFile), before);
    ::unlink(systemctlFailPath);

    // No key saves an empty file; a customer without a file reads an empty text.
    r = client->put("/api/v1/sites/alice/nginx-directives", Json::object());
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(fileText(aliceFile), "");
    r = client->get("/api/v1/sites/carol/nginx-directives");
    EXPECT_EQ(r.json()["data"], (Json{{"directives", ""}}));
    // A system account is no customer.
    EXPECT_EQ(client->get("/api/v1/sites/nobody/nginx-directives").status, 403);
    r = client->get("/api/v1/sites/Bad!/nginx-directives");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "invalid username");
}

TEST_F(CustomDirectives, ValidateInAScratchConfiguration) {
    HttpResponse r = validate("add_header X-A 1;");
    EXPECT_EQ(r.json()["data"], (Json{{"valid", true}, {"error", ""}})) << r.body;
    EXPECT_EQ(r.json()["message"], "Nginx configuration valid");
    r = validate("location / {");
    EXPECT_EQ(r.json()["data"]["valid"], false);
    EXPECT_THAT(r.json()["data"]["error"].get<std::string>(), HasSubstr("unexpected end of file"));
    EXPECT_EQ(r.json()["message"], "Nginx configuration invalid");
    r = validate("modsecurity on;");
    EXPECT_THAT(r.json()["data"]["error"].get<std::string>(), HasSubstr("unknown directive"));
    r = validate("");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["message"], "Invalid request");
    EXPECT_THAT(runShell("ls /tmp | grep tamrel-directives").output, IsEmpty());
}

TEST_F(CustomDirectives, RefusesWhatReachesOutsideTheSite) {
    ASSERT_EQ(save("add_header X-Kept 1;\n").status, 200);
    const auto before = hostState({"/etc/nginx", "/var/www/customers", "/tmp"});
    // The validation route knows no customer: there another customer's home is as good as
    // alice's, and only what reaches outside every home is refused.
    struct Case {
        const char* directives;
        bool refusedWithoutOwner;
    } cases[] = {
        {"include /var/www/customers/bob/public_html/index.html;", true},
        {"root /var/www/customers/bob/public_html;", false},
        {"location /x { alias /etc/; }", true},
        {"access_log /etc/cron.d/evil;", true},
        {"client_body_temp_path /etc/evil;", true},
        {"auth_basic_user_file /etc/shadow;", true},
        {"ssl_certificate_key /etc/ssl/private/ssl-cert-snakeoil.key;", true},
        {"location ~ \\.php$ { fastcgi_pass unix:/run/php/php8.2-fpm-bob.sock; }", false},
        {"location / { proxy_pass http://10.1.2.3; }", true},
        // Loopback ports of the host's services, which alice's sites have no application on.
        {"location / { proxy_pass http://127.0.0.1:11334/; }", false},
        {"location ~ \\.php$ { fastcgi_pass 127.0.0.1:9000; }", false},
        // The Apache backend in any spelling of its port or of the loopback address.
        {"location / { proxy_pass http://127.0.0.1:07080/; }", true},
        {"location / { proxy_pass http://127.1:7080/; }", true},
        {"location / { proxy_pass http://[::ffff:127.0.0.1]:7080/; }", true},
        {"location / { proxy_pass http://0.0.0.0:7080/; }", true},
        {"location / { proxy_pass http://localhost:7080/; }", true},
        {"location / { try_files /$arg_f =404; }", true},
        {"disable_symlinks off;", true},
        {"server_name bob.test;", true},
        {"} server { listen 80; server_name bob.test; root /; } server {", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directives);
        HttpResponse r = save(c.directives);
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_EQ(r.json()["message"], "Nginx-Direktive nicht erlaubt");
        if (!c.refusedWithoutOwner) continue;
        r = validate(c.directives);
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["data"]["valid"], false) << r.body;
    }
    EXPECT_THAT(changedPaths(before, hostState({"/etc/nginx", "/var/www/customers", "/tmp"})),
                IsEmpty());
    EXPECT_FALSE(exists("/etc/evil"));
}

// A customer with a Node.js site on port 3000 and a container subdomain on port 8080 passes to
// those; the host's own services on loopback ports and another customer's application stay out.
TEST_F(CustomDirectives, PassesOnlyToTheCustomersOwnApplications) {
    Json body = siteBody("carol", "carol.test");
    body["app_type"] = "nodejs";
    body["app_port"] = 3000;
    body["app_command"] = "node server.js";
    mustCreateSite(body);
    Json withBox = {
        {"domain", "carol.test"},
        {"document_root", "public_html"},
        {"php_version", "8.2"},
        {"app_type", "nodejs"},
        {"app_port", 3000},
        {"app_command", "node server.js"},
        {"subdomains",
         Json::array(
             {{{"full_name", "box.carol.test"}, {"app_type", "container"}, {"app_port", 8080}}})}};
    HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(300));
    HttpResponse reconfigured = slow.put("/api/v1/sites/carol/reconfigure", withBox);
    ASSERT_EQ(reconfigured.status, 200) << reconfigured.body;
    // The application itself, and a host service that answers anyone on the loopback address.
    shell(
        "mkdir -p /tmp/app /tmp/service && echo carol-app >/tmp/app/index.html && "
        "echo host-secret >/tmp/service/index.html && "
        "(cd /tmp/app && python3 -m http.server -b 127.0.0.1 3000 >/dev/null 2>&1 &) && "
        "(cd /tmp/service && python3 -m http.server -b 127.0.0.1 11334 >/dev/null 2>&1 &)");
    ASSERT_TRUE(wait::until(std::chrono::seconds(30), [] {
        return runShell("curl -sf http://127.0.0.1:3000/ && curl -sf http://127.0.0.1:11334/")
                   .status == 0;
    }));
    auto put = [](const std::string& user, const std::string& directives) {
        return client->put("/api/v1/sites/" + user + "/nginx-directives",
                           Json{{"directives", directives}});
    };
    auto fetch = [](const std::string& host, const std::string& path) {
        return runShell("curl -s -H 'Host: " + host + "' http://127.0.0.1" + path).output;
    };

    HttpResponse r = put("carol",
                         "location /own/ { proxy_pass http://127.0.0.1:3000/; }\n"
                         "location /box/ { proxy_pass http://localhost:8080/; }\n");
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(wait::until(std::chrono::seconds(120), [&] {
        return fetch("carol.test", "/own/") == "carol-app\n";
    })) << fetch("carol.test", "/own/");

    const auto before = hostState({"/etc/nginx"});
    for (const auto& [user, directives] : std::vector<std::pair<std::string, std::string>>{
             {"carol", "location /s/ { proxy_pass http://127.0.0.1:11334/; }"},
             {"carol", "location /s/ { proxy_pass http://[::1]:8081/; }"},
             {"alice", "location /s/ { proxy_pass http://127.0.0.1:3000/; }"},
         }) {
        SCOPED_TRACE(user + ": " + directives);
        r = put(user, directives);
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_EQ(r.json()["message"], "Nginx-Direktive nicht erlaubt");
        EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr("of the loopback address"));
    }
    EXPECT_THAT(changedPaths(before, hostState({"/etc/nginx"})), IsEmpty());
    EXPECT_EQ(fetch("carol.test", "/own/"), "carol-app\n");
    EXPECT_THAT(fetch("carol.test", "/s/"), Not(HasSubstr("host-secret")));
}

// Files an earlier build accepted are checked again when the agent starts: a refused one is set
// aside for the operator and replaced by an empty file, a valid one stays byte for byte.
TEST_F(CustomDirectives, SavedDirectivesAreCheckedAgainAtStart) {
    ASSERT_EQ(save("add_header X-Kept \"yes\" always;\n").status, 200);
    waitForHeader("/h.txt", "X-Kept", "yes");
    const std::string bobFile = "/etc/nginx/custom.d/bob.conf";
    const std::string old =
        "set_real_ip_from 0.0.0.0/0;\nlocation /s/ { proxy_pass http://127.0.0.1:11334/; }\n";
    ASSERT_TRUE(fs::writeFileAtomic(bobFile, old, 0600));
    const std::string aliceBefore = fileText(aliceFile);
    const size_t callsBefore = systemctlCalls().size();

    agent.reset();
    startAgent();

    EXPECT_EQ(fileText(aliceFile), aliceBefore);
    EXPECT_EQ(fileText(bobFile), "");
    EXPECT_EQ(modeOf(bobFile), 0600u);
    const std::string keptAs =
        runShell("ls /etc/nginx/custom.d | grep '^bob.conf.refused-'").output;
    ASSERT_FALSE(keptAs.empty());
    EXPECT_EQ(fileText("/etc/nginx/custom.d/" + keptAs.substr(0, keptAs.size() - 1)), old);
    EXPECT_THAT(callsSince(callsBefore), ::testing::Contains("reload nginx"));
    EXPECT_EQ(runShell("nginx -t").status, 0);
    EXPECT_EQ(headerOf("/h.txt", "X-Kept"), "yes\n");

    // A second start finds nothing more to set aside.
    agent.reset();
    startAgent();
    EXPECT_EQ(runShell("ls /etc/nginx/custom.d | grep -c '^bob.conf.refused-'").output, "1\n");
    EXPECT_EQ(fileText(aliceFile), aliceBefore);
}

TEST_F(CustomDirectives, ImportHtaccess) {
    ASSERT_EQ(save("add_header X-Own 1;\n").status, 200);
    placeHtaccess(
        "# BEGIN WordPress\nRewriteEngine On\nRewriteRule . /index.php [L]\n# END WordPress\n"
        "Redirect 301 /old /new\r\n  RewriteCond %{HTTPS} off\r\n");
    const Json want{
        {"found", true},
        {"applied", false},
        {"nginx",
         "# .htaccess had a WordPress permalink block — tamrel's default vhost already routes "
         "this correctly (try_files ... /index.php), no action needed\n\n# Translated from "
         ".htaccess: Redirect 301 /old /new\nlocation = /old {\n    return 301 /new;\n}"},
        {"warnings",
         {"1 line(s) in .htaccess could not be automatically translated and need manual review:",
          "  RewriteCond %{HTTPS} off"}}};
    const std::string own = fileText(aliceFile);
    HttpResponse r = import({{"doc_root", docRoot}, {"dry_run", true}});
    EXPECT_EQ(r.json()["data"], want) << r.body;
    EXPECT_EQ(fileText(aliceFile), own);

    for (int round = 0; round < 2; ++round) {
        r = import({{"doc_root", docRoot}});
        Json applied = want;
        applied["applied"] = true;
        EXPECT_EQ(r.json()["data"], applied) << r.body;
    }
    const std::string merged = fileText(aliceFile);
    EXPECT_EQ(count(merged, "# tamrel-htaccess-import:start"), 1u) << merged;
    EXPECT_EQ(count(merged, "# tamrel-htaccess-import:end"), 1u) << merged;
    EXPECT_TRUE(merged.starts_with("add_header X-Own 1;\n\n")) << merged;
    EXPECT_EQ(runShell("nginx -t").status, 0);
    waitForHeader("/old", "Location", "http://alice.test/new");
    EXPECT_EQ(statusOf("alice.test", "/old"), "301");
}

TEST_F(CustomDirectives, ImportReadsOnlyTheCustomersOwnRegularFile) {
    // Another customer's document root.
    HttpResponse r = import({{"doc_root", "/var/www/customers/bob/public_html"}});
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["error"], "doc_root must be inside /var/www/customers/alice");
    r = import({{"doc_root", ""}});
    EXPECT_EQ(r.json()["error"], "doc_root required");

    // A link to a secret, a link on the way, a FIFO and a sparse file of 64 GiB are refused at
    // once; nothing of a target comes back.
    const std::string htaccess = docRoot + "/.htaccess";
    ::unlink(htaccess.c_str());
    ASSERT_EQ(::symlink("/etc/shadow", htaccess.c_str()), 0);
    r = import({{"doc_root", docRoot}});
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr("passes a symbolic link"));
    ::unlink(htaccess.c_str());
    shell("ln -s /var/www/customers/bob/public_html " + docRoot + "/linked");
    r = import({{"doc_root", docRoot + "/linked"}});
    EXPECT_EQ(r.status, 400) << r.body;
    ASSERT_EQ(::mkfifo(htaccess.c_str(), 0644), 0);
    r = import({{"doc_root", docRoot}});
    EXPECT_EQ(r.json()["error"], "read " + htaccess + ": not a regular file") << r.body;
    ::unlink(htaccess.c_str());
    shell("truncate -s 64G " + htaccess);
    r = import({{"doc_root", docRoot}});
    EXPECT_EQ(r.json()["error"], "read " + htaccess + ": larger than 1048576 bytes") << r.body;
    ::unlink(htaccess.c_str());
}

}  // namespace
}  // namespace tamrel::test
