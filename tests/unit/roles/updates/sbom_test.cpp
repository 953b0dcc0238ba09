// The software bill of materials from what dpkg answers, with dpkg-query recorded.
#include "roles/updates/sbom.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"

namespace tamrel::roles {
namespace {

using ::testing::ElementsAre;

// Answers the query for exactly this package. The version ends in a line break, as command output
// does, and generateSBOM has to strip it.
void installed(exec::RecordingRunner& dpkg, const std::string& package,
               const std::string& version) {
    dpkg.answer({"dpkg-query", "-W", "-f=${Version}", "--", package},
                exec::RunResult{.exitCode = 0, .out = version + "\n"});
}

// Joins each entry as name@version, so one ElementsAre checks names, versions and order together.
std::vector<std::string> names(const SBOM& sbom) {
    std::vector<std::string> out;
    for (const sbomComponent& c : sbom.Components) out.push_back(c.Name + "@" + c.Version);
    return out;
}

TEST(SBOM, FirstInstalledNameOfEachRowAndEveryBranch) {
    exec::RecordingRunner dpkg;
    // Packages dpkg does not know answer as dpkg-query does: failure, no version.
    dpkg.answer({"dpkg-query"}, exec::RunResult{.exitCode = 1, .err = "no packages found"});
    // These answers win for their package over the general failure registered before them.
    installed(dpkg, "nginx", "1.22.1-9");  // nginx alone, no nginx-core
    installed(dpkg, "mariadb-server-10.11", "1:10.11.6-0+deb12u1");
    installed(dpkg, "restic", "0.14.0-1");
    installed(dpkg, "php8.2-cli", "8.2.29-1");

    // The blanks around " 8.3 " are trimmed and the empty entry is dropped. PHP 8.2 takes its
    // version from the php8.2-cli package; 8.3 has no such package here, so its own number "8.3"
    // stands in as the version.
    SBOM sbom = generateSBOM({.id = "debian", .versionId = "12"}, {"8.2", " 8.3 ", ""}, "trixie");
    EXPECT_EQ(sbom.OS, "debian 12");
    EXPECT_THAT(names(sbom), ElementsAre("debian@12", "nginx@1.22.1-9",
                                         "mariadb-server-10.11@1:10.11.6-0+deb12u1",
                                         "restic@0.14.0-1", "php8.2@8.2.29-1", "php8.3@8.3"));
    // The system itself is no Debian package, so its purl is generic and has no distro suffix.
    EXPECT_EQ(sbom.Components[0].Purl, "pkg:generic/debian@12");
    EXPECT_EQ(sbom.Components[0].Type, "operating-system");
    EXPECT_EQ(sbom.Components[2].Purl,
              "pkg:deb/debian/mariadb-server-10.11@1:10.11.6-0+deb12u1?distro=debian-trixie");
    EXPECT_EQ(sbom.Components[5].Purl, "pkg:deb/debian/php8.3@8.3?distro=debian-trixie");
    EXPECT_EQ(sbom.Components[5].Type, "application");

    const Json answer = toJson(sbom);
    EXPECT_EQ(answer["components"][1].dump(),
              R"({"name":"nginx","version":"1.22.1-9","type":"application",)"
              R"("purl":"pkg:deb/debian/nginx@1.22.1-9?distro=debian-trixie"})");
}

TEST(SBOM, UnreadableOsReleaseAndNothingInstalledGiveAnEmptyList) {
    exec::RecordingRunner dpkg;
    dpkg.answer({"dpkg-query"}, exec::RunResult{.exitCode = 1});
    // Without an id and version the system entry is left out, os has no stray blank, and
    // components is an empty array rather than null.
    const Json answer = toJson(generateSBOM({}, {}, "trixie"));
    EXPECT_EQ(answer.dump(), R"({"os":"","components":[]})");
}

}  // namespace
}  // namespace tamrel::roles
