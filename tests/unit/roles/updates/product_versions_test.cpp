// The panel's and agent's versions under the recording runner: the index refresh, one policy
// query per package name, the current name's installed version and the higher candidate winning.
#include "roles/updates/product_versions.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"

namespace tamrel::roles {
namespace {

exec::RunResult policy(const char* installed, const char* candidate) {
    return {.exitCode = 0,
            .out = std::string("tamrel:\n  Installed: ") + installed +
                   "\n  Candidate: " + candidate + "\n  Version table:\n"};
}

TEST(ProductVersions, QueriesLegacyThenCurrentNameOfEachProduct) {
    exec::RecordingRunner recorder;
    recorder.answer({"apt-get"}, exec::RunResult{.exitCode = 100});  // ignored
    // Both names installed: the current one wins; the legacy one has the higher candidate.
    recorder.answer({"apt-cache", "policy", "veltrax-sitedesk"}, policy("1.9.0", "1.10.2"));
    recorder.answer({"apt-cache", "policy", "tamrel-sitedesk"}, policy("1.10.0", "1.9.9"));
    recorder.answer({"apt-cache", "policy", "veltrax-agent"}, exec::RunResult{.exitCode = 100});
    recorder.answer({"apt-cache", "policy", "tamrel-agent"}, policy("(none)", "2.0.1"));

    EXPECT_EQ(dumpJson(toJson(readProductVersions())),
              R"({"sitedesk_installed":"1.10.0","sitedesk_available":"1.10.2",)"
              R"("agent_installed":"","agent_available":"2.0.1"})");
    EXPECT_EQ(recorder.calls(),
              (std::vector<std::vector<std::string>>{{"apt-get", "update", "-qq"},
                                                     {"apt-cache", "policy", "veltrax-sitedesk"},
                                                     {"apt-cache", "policy", "tamrel-sitedesk"},
                                                     {"apt-cache", "policy", "veltrax-agent"},
                                                     {"apt-cache", "policy", "tamrel-agent"}}));
}

TEST(ProductVersions, OnlyLegacyNameInstalledIsReported) {
    exec::RecordingRunner recorder;
    recorder.answer({"apt-cache", "policy", "veltrax-agent"}, policy("1.2.0", "1.2.0"));
    recorder.answer({"apt-cache", "policy", "tamrel-agent"}, policy("(none)", "(none)"));
    ProductVersions versions = readProductVersions();
    EXPECT_EQ(versions.AgentInstalled, "1.2.0");
    EXPECT_EQ(versions.AgentAvailable, "1.2.0");
    EXPECT_EQ(versions.SitedeskInstalled, "");
}

}  // namespace
}  // namespace tamrel::roles
