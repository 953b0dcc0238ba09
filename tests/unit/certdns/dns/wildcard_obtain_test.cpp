// A wildcard certificate through certbot's DNS-01 hooks, with the hooks made in a scratch tree.
#include "certdns/dns/wildcard_obtain.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "certdns/dns/wildcard_hooks.hpp"
#include "core/certchain/renewal_hooks.hpp"
#include "core/exec/recording_runner.hpp"
#include "core/fs/read_file.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace tamrel::certdns {
namespace {

namespace stdfs = std::filesystem;

using Args = std::vector<std::string>;

const WildcardOrder order{.domain = "example.test",
                          .email = "ops@example.test",
                          .apiURL = "https://ns1.example.test:8081",
                          .apiKey = "s3cret-Key",
                          .zone = "example.test."};

// The hooks must lie in a directory only root can change, which the system's temporary
// directory (writable by all) never is: the scratch tree lies in the working directory instead.
class WildcardObtain : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (stdfs::current_path() / "wildcard-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        if (!isRootOnlyPath(root)) GTEST_SKIP() << "the working directory is not root-only";
    }
    void TearDown() override {
        std::error_code ignored;
        if (!root.empty()) stdfs::remove_all(root, ignored);
    }

    WildcardPaths paths() const { return {.hooks = root + "/hooks", .live = root + "/live"}; }

    // A lineage directory certbot made, holding a certificate for `names`.
    void makeLineage(const std::string& name, const std::vector<std::string>& names) const {
        const std::string dir = paths().live + "/" + name;
        ASSERT_FALSE(test::makeTestCert(dir, "", names).certPath.empty());
        stdfs::copy_file(dir + "/fullchain.pem", dir + "/cert.pem");
    }

    std::vector<std::string> hookDirs() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : stdfs::directory_iterator(paths().hooks, ec)) {
            names.push_back(entry.path().filename().string());
        }
        std::ranges::sort(names);
        return names;
    }

    std::string root;
};

TEST_F(WildcardObtain, CertbotRunsWithTheHooksAndTheAnswerNamesTheLineageOfBothNames) {
    makeLineage("example.test", {"example.test"});
    makeLineage("example.test-0001", {"example.test", "*.example.test"});
    // A hook directory an earlier failed request of the domain left, and another domain's.
    stdfs::create_directories(paths().hooks + "/example.test-a1b2c3");
    stdfs::create_directories(paths().hooks + "/other.test-a1b2c3");

    exec::RecordingRunner recorder;
    recorder.answer({"certbot"}, exec::RunResult{.exitCode = 0, .out = "Congratulations\n"});
    auto certificate = obtainWildcardCertificate(order, paths());
    ASSERT_TRUE(certificate) << certificate.error().error;

    const auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 1u);
    const std::string hookArg = calls[0][10];
    ASSERT_TRUE(std::regex_match(
        hookArg, std::regex(paths().hooks + "/example\\.test-[A-Za-z0-9]{6}/auth-hook\\.sh")))
        << hookArg;
    EXPECT_EQ(calls[0], wildcardCertonlyArgs(order, stdfs::path(hookArg).parent_path().string()));
    for (const std::string& arg : calls[0]) {
        EXPECT_EQ(arg.find(order.apiKey), std::string::npos) << "the key is on the command line";
    }
    // No renewal file names this run's hooks or the leftover, so both are gone.
    EXPECT_EQ(hookDirs(), (std::vector<std::string>{"other.test-a1b2c3"}));

    const std::string lineage = paths().live + "/example.test-0001";
    EXPECT_EQ(toJson(*certificate).dump(), Json({{"domain", "example.test"},
                                                 {"wildcard", "*.example.test"},
                                                 {"cert_path", lineage + "/fullchain.pem"},
                                                 {"key_path", lineage + "/privkey.pem"},
                                                 {"expiry", certificate->expiry}})
                                               .dump());
    EXPECT_TRUE(std::regex_match(certificate->expiry, std::regex(R"(\d{4}-\d{2}-\d{2})")));
}

TEST_F(WildcardObtain, ACertbotFailureAnswersItsOutputAndLeavesNoHooks) {
    exec::RecordingRunner recorder;
    recorder.answer({"certbot"},
                    exec::RunResult{.exitCode = 1, .out = "challenge failed", .err = "NXDOMAIN"});
    auto certificate = obtainWildcardCertificate(order, paths());
    ASSERT_FALSE(certificate);
    EXPECT_EQ(certificate.error().status, 500);
    EXPECT_EQ(certificate.error().error, "certbot wildcard failed: exit status 1: NXDOMAIN");
    EXPECT_EQ(certificate.error().message, "Wildcard-SSL-Zertifikat konnte nicht beantragt werden");
    EXPECT_EQ(certificate.error().data,
              Json({{"stdout", "challenge failed"}, {"stderr", "NXDOMAIN"}}));
    EXPECT_TRUE(hookDirs().empty());
}

TEST_F(WildcardObtain, AHookTreeThatCannotBeMadeStopsBeforeCertbot) {
    std::ofstream(root + "/file") << "x";
    WildcardPaths where = paths();
    where.hooks = root + "/file/hooks";
    exec::RecordingRunner recorder;
    auto certificate = obtainWildcardCertificate(order, where);
    ASSERT_FALSE(certificate);
    EXPECT_EQ(certificate.error().status, 500);
    EXPECT_EQ(certificate.error().message, "Temp-Verzeichnis konnte nicht erstellt werden");
    EXPECT_TRUE(recorder.calls().empty());
}

TEST_F(WildcardObtain, HooksAreWrittenRootOnlyWithTheKeyInItsOwnFile) {
    const std::string dir = root + "/run";
    stdfs::create_directories(dir);
    ASSERT_TRUE(writeWildcardHooks(order, dir));
    EXPECT_EQ(fs::readFile(dir + "/api-key.header").value_or(""), "X-API-Key: s3cret-Key\n");
    EXPECT_EQ(fs::readFile(dir + "/auth-hook.sh").value_or(""),
              wildcardHookScript(order.apiURL, order.zone, dir, true));
    EXPECT_EQ(fs::readFile(dir + "/cleanup-hook.sh").value_or(""),
              wildcardHookScript(order.apiURL, order.zone, dir, false));
    for (const auto& [file, mode] :
         {std::pair{"api-key.header", 0600}, {"auth-hook.sh", 0700}, {"cleanup-hook.sh", 0700}}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir + "/" + file).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode)) << file;
    }
    EXPECT_EQ(fs::readFile(dir + "/auth-hook.sh")->find(order.apiKey), std::string::npos);
}

// Each file that cannot be written stops the run with its own message.
TEST_F(WildcardObtain, AHookThatCannotBeWrittenIsRefusedByName) {
    const struct {
        const char* blocked;
        const char* message;
    } cases[] = {
        {"api-key.header", "Auth-Hook konnte nicht erstellt werden"},
        {"auth-hook.sh", "Auth-Hook konnte nicht erstellt werden"},
        {"cleanup-hook.sh", "Cleanup-Hook konnte nicht erstellt werden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocked);
        const std::string dir = root + "/" + c.blocked + ".d";
        stdfs::create_directories(dir + "/" + c.blocked + "/inside");
        auto written = writeWildcardHooks(order, dir);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().status, 500);
        EXPECT_EQ(written.error().message, c.message);
    }
}

}  // namespace
}  // namespace tamrel::certdns
