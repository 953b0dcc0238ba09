// A customer's own error pages through the running agent, served by real nginx: the snippet's
// exact lines, the refused values, and a line nginx refuses, which is taken back so that the
// host's nginx test keeps passing.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/nginx/nginx_test_run.hpp"
#include "support/files.hpp"
#include "support/site_pages.hpp"
#include "webconf_site.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;

// The tests compare this file's whole text, so the order of the lines and the line ends count.
const std::string snippet = "/etc/nginx/errordocs.d/alice.conf";

// The tests share one site and one snippet, so each expects the lines that the tests before it
// left behind, or sets its own line and takes a copy of the text first.
class ErrorDocs : public AliceSite {
  protected:
    // This hides the base class's function of the same name and gtest calls just this one, so the
    // base setup has to be called here, first, as it creates the site. The snippet is read before
    // a test can change it.
    static void SetUpTestSuite() {
        AliceSite::SetUpTestSuite();
        provisioned = fileText(snippet);
        ASSERT_FALSE(provisioned.empty());
        ASSERT_TRUE(fs::writeFileAtomic(aliceRoot + "/404.html", "custom missing page\n", 0644));
    }

    static HttpResponse create(int code, const std::string& document) {
        return client->post(
            "/api/v1/errordocs",
            Json{{"username", "alice"}, {"status_code", code}, {"document_path", document}});
    }
    static HttpResponse toggle(int code, const std::string& document, bool active) {
        return client->put("/api/v1/errordocs/toggle", Json{{"username", "alice"},
                                                            {"status_code", code},
                                                            {"document_path", document},
                                                            {"active", active}});
    }

    static inline std::string provisioned;  // the comment line site creation wrote
};

TEST_F(ErrorDocs, SetToggleAndResetTheLines) {
    HttpResponse r = create(404, "/404.html");
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json(),
              (Json{{"data",
                     {{"username", "alice"}, {"status_code", 404}, {"document_path", "/404.html"}}},
                    {"error", nullptr},
                    {"message", "Fehlerdokument erfolgreich eingerichtet"}}));
    EXPECT_EQ(fileText(snippet), provisioned + "error_page 404 /404.html;\n");
    // A reload does not take effect at once: nginx's old workers may still answer for a moment, so
    // the page is waited for before it is checked.
    waitForPage("alice.test", "/no-such-page", "custom missing page\n");
    EXPECT_EQ(alicePage("/no-such-page"), "custom missing page\n");
    // error_page swaps the body and keeps the status, so a missing page still answers 404.
    EXPECT_EQ(aliceStatus("/no-such-page"), "404");

    ASSERT_EQ(create(403, "/403.html").status, 201);
    ASSERT_EQ(create(404, "/gone.html").status, 201);
    // There is one line per status code: the second create for 404 replaced /404.html by
    // /gone.html instead of adding a line that would contradict it.
    EXPECT_EQ(fileText(snippet),
              provisioned + "error_page 403 /403.html;\nerror_page 404 /gone.html;\n");

    // Switching off takes any document path; switching on checks it.
    r = toggle(403, "no slash; {", false);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(
        r.json(),
        (Json{{"data", nullptr}, {"error", nullptr}, {"message", "Fehlerdokument aktualisiert"}}));
    EXPECT_EQ(fileText(snippet), provisioned + "error_page 404 /gone.html;\n");
    EXPECT_EQ(toggle(500, "no slash", true).json()["error"], "invalid document_path");
    // Switching on writes the line from the request itself, so 500 needs no create before it.
    ASSERT_EQ(toggle(500, "/500.html", true).status, 200);
    EXPECT_EQ(fileText(snippet),
              provisioned + "error_page 404 /gone.html;\nerror_page 500 /500.html;\n");

    // Without a status code the whole list is reset, not a single line.
    r = del("/api/v1/errordocs", Json{{"username", "alice"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Fehlerdokument erfolgreich entfernt");
    EXPECT_EQ(fileText(snippet), "# managed by panel\n");
    // find returns npos once the custom text is gone, and that takes until the reload has reached
    // nginx's workers.
    waitUntil([] { return alicePage("/no-such-page").find("custom missing page"); },
              std::string::npos);
}

TEST_F(ErrorDocs, RefusedValuesWriteNothing) {
    // A line is set first, so that a refused request would have something to damage.
    ASSERT_EQ(create(404, "/404.html").status, 201);
    const std::string before = fileText(snippet);
    // 401 and 504 are real HTTP codes outside the permitted list. A 0 and the string "404" fail
    // earlier, while the body is read, and so get the general message. The last document path
    // would end its directive and open a server block of its own in nginx's configuration if it
    // were written out.
    struct Case {
        Json body;
        const char* error;  // "" for a binding error
        const char* message;
    } cases[] = {
        {{{"username", "Alice!"}, {"status_code", 404}, {"document_path", "/x"}},
         "invalid username",
         "Ungültiger Benutzername"},
        {{{"username", "alice"}, {"status_code", 401}, {"document_path", "/x"}},
         "invalid status_code",
         "Ungültiger Statuscode. Erlaubt: 403, 404, 500, 502, 503"},
        {{{"username", "alice"}, {"status_code", 504}, {"document_path", "/x"}},
         "invalid status_code",
         "Ungültiger Statuscode. Erlaubt: 403, 404, 500, 502, 503"},
        {{{"username", "alice"}, {"status_code", 0}, {"document_path", "/x"}},
         "",
         "Invalid request body"},
        {{{"username", "alice"}, {"status_code", "404"}, {"document_path", "/x"}},
         "",
         "Invalid request body"},
        {{{"username", "alice"}, {"status_code", 404}, {"document_path", "x.html"}},
         "invalid document_path",
         "Ungültiger Dokumentpfad. Muss mit / beginnen und darf keine Sonderzeichen enthalten."},
        {{{"username", "alice"},
          {"status_code", 404},
          {"document_path", "/x;\n}\nserver { listen 81; }"}},
         "invalid document_path",
         "Ungültiger Dokumentpfad. Muss mit / beginnen und darf keine Sonderzeichen enthalten."},
    };
    for (const Case& c : cases) {
        HttpResponse r = client->post("/api/v1/errordocs", c.body);
        EXPECT_EQ(r.status, 400) << c.body.dump();
        EXPECT_EQ(r.json()["message"], c.message) << c.body.dump();
        EXPECT_EQ(r.json()["data"], nullptr);
        // For a binding error the error text is left open and the message alone is compared.
        if (*c.error != '\0') {
            EXPECT_EQ(r.json()["error"], c.error) << c.body.dump();
        }
    }
    EXPECT_EQ(fileText(snippet), before);
}

TEST_F(ErrorDocs, ALineNginxRefusesIsTakenBack) {
    ASSERT_EQ(create(404, "/404.html").status, 201);
    const std::string before = fileText(snippet);
    // A blank passes the character check, but nginx reads a third argument.
    for (HttpResponse r : {create(500, "/a b.html"), toggle(502, "/a b.html", true)}) {
        // Both requests have already run here, because the list is built before the loop's first
        // round. The status is 500 and not 400: the value passed the agent's own check and failed
        // in nginx's.
        EXPECT_EQ(r.status, 500) << r.body;
        EXPECT_EQ(r.json()["message"], "Webserver konnte nicht neu geladen werden");
        EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr("nginx -t"));
        EXPECT_EQ(fileText(snippet), before);
        // A bad line left in place would make nginx refuse later reloads for every site on the
        // host, not just for alice.
        EXPECT_TRUE(nginx::test().check());
    }
    // A failed reload takes the change back too.
    injectSystemctlFailure("reload nginx");
    // The configuration is valid this time and just the reload fails. Without the step back the
    // file would hold the bare comment line, as after a successful reset.
    HttpResponse r = del("/api/v1/errordocs", Json{{"username", "alice"}});
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["message"], "Webserver konnte nicht neu geladen werden");
    EXPECT_EQ(fileText(snippet), before);
}

}  // namespace
}  // namespace tamrel::test
