// The container tools through the agent's routes: podman through the recorded apt-get, runsc and
// the scanner's installer from an HTTPS origin on loopback that this test serves (trusted
// through the sandbox's CA bundle), each used only once its digest matched; and the image scan
// counted from the scanner fake's report.

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/runtimes/app_host.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/https_origin.hpp"
#include "support/sha256_hex.hpp"

namespace tamrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string origin = "/tmp/tool-origin";
// This mirrors the path the agent asks for below its release URL, including the architecture. It
// builds on `origin`, which must stay defined above it because both are initialised in order.
const std::string runscDir = origin + "/gvisor/releases/release/latest/x86_64/";
// The expected text of the whole wrapper, in which only the path of runsc varies. The quoted "$@"
// hands podman's arguments on without splitting them again.
std::string wrapperFor(std::string_view runsc) {
    return fmt::format("#!/bin/sh\nexec {} --ignore-cgroups --network=host \"$@\"\n", runsc);
}
// Installs a scanner stub into the directory after -b and notes how it was called.
const std::string installer =
    "while [ $# -gt 0 ]; do [ \"$1\" = -b ] && dir=$2; shift; done\n"
    "echo \"$0 -b $dir\" >/tmp/installer-ran\n"
    "printf '#!/bin/sh\\necho {}\\n' >\"$dir/grype\" && chmod 0755 \"$dir/grype\"\n";

// Takes a fake off the agent's search path (or puts it back), as on a host without the tool.
void hideFake(const std::string& tool, bool hidden = true) {
    // The calls must come in pairs, since renaming a file that is not there throws. Tests put the
    // fake back directly after the request, so a failed check cannot leave it hidden. It works on
    // a running agent because tools are looked up again for each request.
    std::string fake = "/run/sandbox/bin/" + tool, away = "/run/sandbox/bin/." + tool + ".hidden";
    std::filesystem::rename(hidden ? fake : away, hidden ? away : fake);
}

class ContainerToolsTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // The scanner's stand-in notes its calls as the account it runs as.
        shell("touch /run/sandbox/grype.log && chmod 0666 /run/sandbox/grype.log");
        // The origin has to be up first, because its address goes into the environment the agent
        // is started with.
        std::string base = serveHttpsOrigin(origin);
        put(origin + "/anchore/grype/main/install.sh", installer);
        AgentOptions options = plainAgent();
        options.env["GVISOR_RELEASE_URL"] = base + "/";
        options.env["GRYPE_INSTALL_URL"] = base;
        // The agent expects the digest of exactly this script. A test can therefore provoke a
        // mismatch by changing the served file alone, without a new agent.
        options.env["GRYPE_INSTALLER_SHA256"] = sha256Hex(installer);
        startAgent(options);
    }

    static HttpResponse scan(const Json& body) {
        return client->post("/api/v1/system/scan-image", body);
    }
};

TEST_F(ContainerToolsTest, PresentToolsAnswerAtOnceAndPodmanStillGivesIdRanges) {
    // The customer exists before podman is asked for, so the ranges checked below are given to
    // accounts already present, even though there is nothing to install.
    makeCustomers({"early"});
    for (auto [route, tool] : {std::pair{"ensure-podman", "podman"},
                               {"ensure-grype", "grype"},
                               {"ensure-gvisor", "gvisor"}}) {
        auto res = client->post(std::string("/api/v1/system/") + route);
        EXPECT_EQ(res.status, 200) << route << " " << res.body;
        EXPECT_EQ(res.json()["data"], (Json{{tool, "installed"}})) << route;
        EXPECT_EQ(res.json()["message"], "OK");
    }
    EXPECT_THAT(fakeCalls("apt-get"), IsEmpty());
    EXPECT_THAT(fileText("/etc/subuid"), HasSubstr("early:"));
    EXPECT_THAT(fileText("/etc/subgid"), HasSubstr("early:"));
    // runsc is on the search path: only the wrapper was missing, it runs that runsc, and nothing
    // was downloaded.
    EXPECT_EQ(fileText("/usr/local/bin/runsc-tamrel"), wrapperFor("/run/sandbox/bin/runsc"));
    EXPECT_EQ(modeOf("/usr/local/bin/runsc-tamrel") & 07777, 0755u);
    EXPECT_FALSE(std::filesystem::exists("/usr/local/bin/runsc"));
}

TEST_F(ContainerToolsTest, MissingPodmanIsInstalledWithAptGet) {
    hideFake("podman");
    // The recorded apt-get reports success but installs nothing, and the fake stays hidden during
    // the request. The agent must look for podman again instead of relying on the exit status.
    auto res = client->post("/api/v1/system/ensure-podman");
    hideFake("podman", false);
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.json()["error"], "podman still not on PATH after install");
    EXPECT_EQ(res.json()["message"], "podman install failed");
    // The log must hold these two calls and no others, with the package lists refreshed before the
    // install.
    EXPECT_THAT(fakeCalls("apt-get"),
                ElementsAre("update -qq",
                            "install -y --no-install-recommends podman uidmap "
                            "fuse-overlayfs passt catatonit"));

    // The file names the package that the apt-get fake cannot find. The answer must carry both the
    // exit status and the tool's own message.
    shell("echo passt >/run/sandbox/apt-get.fail");
    hideFake("podman");
    res = client->post("/api/v1/system/ensure-podman");
    hideFake("podman", false);
    std::filesystem::remove("/run/sandbox/apt-get.fail");
    EXPECT_EQ(res.status, 500);
    EXPECT_THAT(res.json()["error"].get<std::string>(),
                ::testing::StartsWith("apt-get install podman: exit status 100: E: Unable to "
                                      "locate package passt"));
}

TEST_F(ContainerToolsTest, RunscIsInstalledOnlyUnderItsPublishedDigest) {
    hideFake("runsc");
    // An earlier test may have written the wrapper, which would make the check for its absence
    // meaningless.
    std::filesystem::remove("/usr/local/bin/runsc-tamrel");
    std::string runsc = "#!/bin/sh\necho runsc from the release\n";
    put(runscDir + "runsc", runsc);
    // The digest is well formed but belongs to other content, laid out as sha512sum prints it:
    // digest, two spaces, file name.
    put(runscDir + "runsc.sha512", sha512Hex("something else") + "  runsc\n");
    auto res = client->post("/api/v1/system/ensure-gvisor");
    EXPECT_EQ(res.status, 500) << res.body;
    EXPECT_THAT(res.json()["error"].get<std::string>(),
                ::testing::StartsWith("runsc install: sha512 mismatch for "));
    EXPECT_EQ(res.json()["message"], "gvisor install failed");
    // Neither the download nor a wrapper pointing to it may remain after a mismatch.
    EXPECT_FALSE(std::filesystem::exists("/usr/local/bin/runsc"));
    EXPECT_FALSE(std::filesystem::exists("/usr/local/bin/runsc-tamrel"));

    put(runscDir + "runsc.sha512", sha512Hex(runsc) + "  runsc\n");
    res = client->post("/api/v1/system/ensure-gvisor");
    hideFake("runsc", false);
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(fileText("/usr/local/bin/runsc"), runsc);
    EXPECT_EQ(modeOf("/usr/local/bin/runsc") & 07777, 0755u);
    // With the fake hidden, the wrapper runs the downloaded runsc, not the one on the sandbox's
    // search path as in the earlier test.
    EXPECT_EQ(fileText("/usr/local/bin/runsc-tamrel"), wrapperFor("/usr/local/bin/runsc"));
    EXPECT_EQ(modeOf("/usr/local/bin/runsc-tamrel") & 07777, 0755u);
}

TEST_F(ContainerToolsTest, ScannerInstallerRunsOnlyUnderItsDigest) {
    hideFake("grype");
    // The changed script would still install the scanner, so nothing but the digest check can stop
    // it.
    put(origin + "/anchore/grype/main/install.sh", installer + "echo tampered\n");
    auto res = client->post("/api/v1/system/ensure-grype");
    EXPECT_EQ(res.status, 500) << res.body;
    EXPECT_THAT(res.json()["error"].get<std::string>(),
                ::testing::StartsWith("grype install: sha256 mismatch for "));
    EXPECT_EQ(res.json()["message"], "grype install failed");
    // The script writes this file when it runs, so its absence shows that it was never started,
    // not just that it failed.
    EXPECT_FALSE(std::filesystem::exists("/tmp/installer-ran"));
    EXPECT_FALSE(std::filesystem::exists("/usr/local/bin/grype"));
    // The scan route installs the scanner itself, and answers 503 when it cannot.
    res = scan({{"image", "nginx:1"}});
    EXPECT_EQ(res.status, 503);
    EXPECT_EQ(res.json()["error"], "grype_not_installed");
    EXPECT_EQ(res.json()["message"], "CVE-Scanner nicht installiert");

    put(origin + "/anchore/grype/main/install.sh", installer);
    res = client->post("/api/v1/system/ensure-grype");
    EXPECT_EQ(res.status, 200) << res.body;
    // The script notes $0, and "sh" there means that it did not run as a file under its own path.
    EXPECT_EQ(fileText("/tmp/installer-ran"), "sh -b /usr/local/bin\n");
    EXPECT_EQ(modeOf("/usr/local/bin/grype") & 07777, 0755u);
    // Not on the agent's search path, yet found where the installer put it.
    res = scan({{"image", "nginx:1"}});
    EXPECT_EQ(res.status, 200) << res.body;
    // The stub goes before the fake returns, so that later scans reach the fake and its report
    // again.
    std::filesystem::remove("/usr/local/bin/grype");
    hideFake("grype", false);
}

std::string match(std::string_view id, std::string_view severity, std::string_view fixState) {
    return fmt::format(
        R"({{"vulnerability":{{"id":"{}","severity":"{}","fix":{{"state":"{}"}}}}}})", id, severity,
        fixState);
}

TEST_F(ContainerToolsTest, ScanCountsTheReportAndRefusesHostSources) {
    // The quoted 'EOF' keeps the shell from expanding anything in the report. The entries cover
    // two spellings of critical, an unfixed finding and an empty fix state.
    shell("cat >/run/sandbox/grype-report.json <<'EOF'\n{\"matches\":[" +
          match("CVE-1", "Critical", "fixed") + "," + match("CVE-2", "critical", "not-fixed") +
          "," + match("CVE-3", "High", "fixed") + "," + match("CVE-4", "Unknown", "") + "]}\nEOF");
    size_t before = fakeCalls("grype").size();
    auto res = scan({{"image", "nginx:1.27"}});
    ASSERT_EQ(res.status, 200) << res.body;
    // Severities are counted regardless of case, so "Critical" and "critical" make 2. Only CVE-1
    // of these has a fix, hence 1 fixable, and the fixed but merely high CVE-3 appears neither
    // there nor in `top`.
    EXPECT_EQ(res.json()["data"],
              Json::parse(R"({"critical":2,"high":1,"medium":0,"low":0,"negligible":0,)"
                          R"("unknown":1,"fixable_critical":1,"top":["CVE-1","CVE-2"]})"));
    // Run as the scanner's own account, never root, with its database in that account's
    // directory, which no customer can write.
    const uid_t scanner = uidOf("_tamrel-scan");
    // The value -1 stands for an account that does not exist. Without this check the comparison
    // below would be made against a meaningless uid.
    ASSERT_NE(scanner, static_cast<uid_t>(-1));
    ASSERT_NE(scanner, 0u);
    // The "registry:" prefix makes the scanner fetch the image from a registry, so the name cannot
    // be taken for a local file or directory.
    EXPECT_THAT(fakeCalls("grype", before),
                ElementsAre(fmt::format("registry:nginx:1.27 -o json --quiet\ttrue\t{}\t"
                                        "/var/lib/tamrel/scanner/db",
                                        scanner)));
    EXPECT_EQ(ownerOf("/var/lib/tamrel/scanner"), scanner);
    EXPECT_EQ(modeOf("/var/lib/tamrel/scanner") & 07777, 0700u);
    EXPECT_EQ(ownerOf("/var/lib/tamrel/scanner/db/vulnerability.db"), scanner);

    shell("echo '{\"matches\":[" + match("CVE-3", "High", "fixed") +
          "]}' >/run/sandbox/grype-report.json");
    res = scan({{"image", "nginx:1.27"}});
    // Without a critical finding the key is left out entirely, not sent as an empty list.
    EXPECT_FALSE(res.json()["data"].contains("top")) << res.body;

    before = fakeCalls("grype").size();
    // The first two are malformed names, with a capital letter and a space. The others begin with
    // a source prefix that would point the scanner at files on the host.
    for (std::string image : {"Nginx:1", "nginx latest", "dir:etc", "dir:.", "docker-archive:x.tar",
                              "oci-dir:x", "sbom:x.json"}) {
        res = scan({{"image", image}});
        EXPECT_EQ(res.status, 400) << image;
        EXPECT_EQ(res.json()["error"], "invalid image reference") << image;
    }
    // A request without an image is refused in the same way, and the empty log below covers it
    // too.
    res = scan(Json::object());
    EXPECT_EQ(res.status, 400);
    EXPECT_THAT(fakeCalls("grype", before), IsEmpty());

    shell("touch /run/sandbox/grype.fail");
    res = scan({{"image", "nginx:1.27"}});
    std::filesystem::remove("/run/sandbox/grype.fail");
    // On this route the scan is the whole purpose, so its failure is reported as an error with
    // null data.
    EXPECT_EQ(res.status, 502);
    EXPECT_EQ(res.json()["error"], "grype scan: exit status 1");
    EXPECT_EQ(res.json()["message"], "Scan fehlgeschlagen");
    EXPECT_EQ(res.json()["data"], nullptr);
}

}  // namespace
}  // namespace tamrel::test
