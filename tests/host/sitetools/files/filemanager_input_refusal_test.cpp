// File-manager paths that would be cut or fail in the kernel, through the running agent: a NUL
// (in the JSON body or the query string), a name over NAME_MAX and a path over PATH_MAX are
// refused before anything is opened, so no file named by the text before the NUL is touched; a
// write below a missing directory answers 404 like the listing does.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filemanager_fixture.hpp"
#include "support/files.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;

class FileManagerInputRefusal : public FileManagerSuite {
  protected:
    static void SetUpTestSuite() {
        startAgent();
        addCustomer("dana");
    }
};

const std::string nulPath("public_html/x.php\0.txt", 22);

TEST_F(FileManagerInputRefusal, APathThatWouldBeCutOrFailInTheKernelTouchesNothing) {
    const std::string html = homeOf("dana") + "/public_html";
    shell("echo kept >" + html + "/x.php && echo kept >" + html + "/y.txt && chown dana " + html +
          "/x.php " + html + "/y.txt && chmod 0644 " + html + "/x.php " + html + "/y.txt");
    const auto before = hostState({homeOf("dana")});

    const std::string longName = "public_html/" + std::string(256, 'n');
    const std::string longPath = "public_html/" + std::string(4096, '/') + "x";
    struct Case {
        std::string route;
        Json body;
        std::string error;
    };
    const Case cases[] = {
        {"write", {{"path", nulPath}, {"content", "<?php evil();"}}, "must not contain a NUL"},
        {"chmod", {{"path", nulPath}, {"mode", 0777}}, "must not contain a NUL"},
        {"rename", {{"from", nulPath}, {"to", "public_html/z.php"}}, "must not contain a NUL"},
        {"rename", {{"from", "public_html/y.txt"}, {"to", nulPath}}, "must not contain a NUL"},
        {"move", {{"from", nulPath}, {"to", "public_html/sub"}}, "must not contain a NUL"},
        {"fix-permissions", {{"path", nulPath}}, "must not contain a NUL"},
        {"mkdir", {{"path", longName}}, "has a file name longer than 255 bytes"},
        {"write", {{"path", longName}, {"content", "x"}}, "has a file name longer than 255 bytes"},
        {"write", {{"path", longPath}, {"content", "x"}}, "is longer than 4095 bytes"},
    };
    for (const Case& c : cases) {
        Json body = c.body;
        body["username"] = "dana";
        HttpResponse r = client->post("/api/v1/filemanager/" + c.route, body);
        SCOPED_TRACE(c.route + " " + body.dump().substr(0, 80));
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr(c.error));
    }

    // The query string's path holds to the same rules.
    for (const std::string& path : {nulPath, longName}) {
        HttpResponse r = client->del(query("", "dana", path));
        EXPECT_GE(r.status, 400) << r.body;
        EXPECT_LT(r.status, 500) << r.body;
        EXPECT_GE(client->get(query("read", "dana", path)).status, 400);
    }

    EXPECT_EQ(hostState({homeOf("dana")}), before);
}

TEST_F(FileManagerInputRefusal, AWriteBelowAMissingDirectoryAnswers404) {
    HttpResponse r = client->post(
        "/api/v1/filemanager/write",
        {{"username", "dana"}, {"path", "public_html/missing/dir/a.txt"}, {"content", "x"}});
    EXPECT_EQ(r.status, 404) << r.body;
    EXPECT_EQ(r.json(), (Json{{"error", "directory not found"}, {"message", "Not Found"}}));
    EXPECT_FALSE(exists(homeOf("dana") + "/public_html/missing"));
}

}  // namespace
}  // namespace tamrel::test
