// Managed runtime versions through the agent's routes: Node.js majors installed from a release
// server on loopback (an HTTPS origin this test serves, trusted through the sandbox's CA bundle),
// whose archives the test builds; a wrong digest, an archive with a chain of links and a failed
// replacement each keep the earlier tree; the Python versions through the recorded apt-get.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "host/runtimes/app_host.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/https_origin.hpp"
#include "support/sha256_hex.hpp"
#include "support/tar_gz.hpp"

namespace tamrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The HTTPS server hands out this directory. Rewriting files below it therefore changes what the
// agent downloads next, with no restart of either side.
const std::string origin = "/tmp/node-origin";
const std::string node20 = "/opt/tamrel/runtimes/node/20";

// Publishes a release of the index's newest entry: its archive and the digest list, which names
// `listedDigest` (the archive's own unless given).
void publish(const std::string& version, const std::vector<TarMember>& members,
             std::optional<std::string> listedDigest = std::nullopt) {
    std::string archive = tarGz(members);
    std::string name = "node-" + version + "-linux-x64.tar.gz";
    // The index is rewritten each time, so a major has just one release on offer. For v20.5.0 it
    // reads [{"version":"v20.5.0"},{"version":"v19.9.0"}]; the doubled braces are fmt's escape for
    // single ones.
    put(origin + "/dist/index.json",
        fmt::format(R"([{{"version":"{}"}},{{"version":"v19.9.0"}}])", version));
    put(origin + "/dist/" + version + "/" + name, archive);
    // The line for another architecture comes first and carries a different digest, so an
    // installation succeeds only if the digest is looked up by the archive's full file name.
    put(origin + "/dist/" + version + "/SHASUMS256.txt",
        fmt::format("{}  node-{}-linux-arm64.tar.gz\n{}  {}\n", std::string(64, '0'), version,
                    listedDigest.value_or(sha256Hex(archive)), name));
}

// A release tree whose node prints the release's version.
std::vector<TarMember> releaseTree(const std::string& version) {
    std::string top = "node-" + version + "-linux-x64/";
    // A shell script stands in for the node binary and ignores its arguments, so `node --version`
    // tells which release's tree is in place. It needs mode 0755 to run after unpacking.
    return {tarDir(top), tarFile(top + "bin/node", "#!/bin/sh\necho " + version + "\n", 0755),
            tarFile(top + "lib/node_modules/npm/bin/npm-cli.js", "// npm\n")};
}

std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    // The iterator returns entries in no fixed order; sorting makes the result comparable with
    // ElementsAre and between two snapshots.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename());
    }
    std::ranges::sort(names);
    return names;
}

// What an installation may change: the runtime tree, and nothing else in /opt.
std::map<std::string, std::string> runtimeState() {
    // The agent's own tree is recorded through hostState, while for the rest of /opt the names
    // alone are added. That is enough to notice something left beside the tree.
    auto state = hostState({"/opt/tamrel"});
    for (const std::string& name : entriesOf("/opt")) state["/opt/" + name] = "";
    return state;
}

std::string runNode20() {
    return runShell(node20 + "/bin/node --version").output;
}

// One agent and one release server serve the whole suite; each test decides through publish() what
// the server offers. The two helpers return the raw response without checking it, because many
// tests expect a refusal.
class RuntimeVersionsTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        std::string base = serveHttpsOrigin(origin);
        AgentOptions options = plainAgent();
        // The release address reaches the agent through its environment, so the server has to be
        // up and its address known before startAgent.
        options.env["NODE_RELEASE_URL"] = base + "/";
        startAgent(options);
    }

    static HttpResponse install(const std::string& type, const std::string& version) {
        return client->post("/api/v1/runtime-versions/install",
                            {{"type", type}, {"version", version}});
    }
    static HttpResponse uninstall(const std::string& type, const std::string& version) {
        return client->post("/api/v1/runtime-versions/uninstall",
                            {{"type", type}, {"version", version}});
    }
};

TEST_F(RuntimeVersionsTest, NodeMajorInstalledListedAndReplaced) {
    publish("v20.5.0", releaseTree("v20.5.0"));
    HttpResponse r = install("nodejs", "20");
    ASSERT_EQ(r.body, R"({"data":{"version":"20"},"error":null,"message":"OK"})");
    // Running the installed file checks more than its presence: the content, the executable bit
    // and the path without the archive's top directory.
    EXPECT_EQ(runNode20(), "v20.5.0\n");
    EXPECT_EQ(modeOf("/opt/tamrel/runtimes"), 0755u);
    EXPECT_THAT(entriesOf("/opt/tamrel/runtimes/node"), ElementsAre("20"))
        << "no archive or .tmp beside the tree";

    // Beside the machine's own node (20) and further majors: numeric order, no duplicates.
    shell(
        "for m in 8 18; do mkdir -p /opt/tamrel/runtimes/node/$m/bin && "
        "touch /opt/tamrel/runtimes/node/$m/bin/node; done && "
        "mkdir -p /opt/tamrel/runtimes/node/abc/bin && touch "
        "/opt/tamrel/runtimes/node/abc/bin/node");
    // Sorted as text, "18" and "20" would come before "8". The directory abc has a bin/node too,
    // but its name is no number, so it is left out.
    r = client->get("/api/v1/runtime-versions?type=nodejs");
    EXPECT_EQ(r.body, R"({"data":["8","18","20"],"error":null,"message":"OK"})");

    // A newer release of the same major takes over the directory named 20; the request names the
    // major alone, and the index decides on the release.
    publish("v20.6.0", releaseTree("v20.6.0"));
    ASSERT_EQ(install("nodejs", "20").status, 200);
    EXPECT_EQ(runNode20(), "v20.6.0\n");

    EXPECT_EQ(uninstall("nodejs", "18").status, 200);
    EXPECT_FALSE(std::filesystem::exists("/opt/tamrel/runtimes/node/18"));
    // Removing a major that was never installed is a success, so the request can be repeated.
    EXPECT_EQ(uninstall("nodejs", "17").body,
              R"({"data":{"version":"17"},"error":null,"message":"OK"})");
}

TEST_F(RuntimeVersionsTest, FailedInstallsKeepTheEarlierTree) {
    // The tree each failure below has to leave in place: v20.5.0 must still run after every case.
    publish("v20.5.0", releaseTree("v20.5.0"));
    ASSERT_EQ(install("nodejs", "20").status, 200);
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string error;
    } cases[] = {
        {"wrong digest", [] { publish("v20.7.0", releaseTree("v20.7.0"), std::string(64, 'a')); },
         "sha256 mismatch for "},
        {"not listed",
         [] {
             publish("v20.7.0", releaseTree("v20.7.0"));
             // publish() has just written a correct list; emptying it leaves an archive that is on
             // offer but has no digest to check against.
             put(origin + "/dist/v20.7.0/SHASUMS256.txt", "");
         },
         "node-v20.7.0-linux-x64.tar.gz is not listed in SHASUMS256.txt"},
        {"link chain",
         [] {
             // Read as plain text, d/l/../../x stays inside the release directory. On disk d/l
             // leads to e, so the link c would land in e, and its ../../x points one level above
             // the release. Writing owned through it would create a file outside the tree, and a
             // check of the link text alone would not notice.
             std::vector<TarMember> tree = releaseTree("v20.7.0");
             std::string top = "node-v20.7.0-linux-x64/";
             tree.insert(tree.end(),
                         {tarDir(top + "d"), tarDir(top + "e"), tarLink(top + "d/l", "../e"),
                          tarLink(top + "d/l/c", "../../x"),
                          tarFile(top + "d/l/c/owned", "written as root")});
             // Published with its true digest, so the archive passes that check and is turned down
             // only while unpacking.
             publish("v20.7.0", tree);
         },
         "path passes a symbolic link"},
    };
    for (const Case& c : cases) {
        c.prepare();
        // Taken after prepare() and right before the request, so any difference afterwards comes
        // from the installation.
        auto beforeCase = runtimeState();
        HttpResponse r = install("nodejs", "20");
        EXPECT_EQ(r.status, 500) << c.name;
        EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr(c.error)) << c.name;
        EXPECT_EQ(r.json()["message"], "Node-Installation fehlgeschlagen");
        // Compares the whole tree, so a partly unpacked directory or a downloaded archive left
        // behind fails the case as much as a changed file.
        EXPECT_EQ(runtimeState(), beforeCase) << c.name;
        EXPECT_EQ(runNode20(), "v20.5.0\n") << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists("/opt/tamrel/runtimes/node/x"));
    EXPECT_FALSE(std::filesystem::exists("/opt/tamrel/runtimes/x"));

    // The earlier tree cannot be swapped out while it is a mount point: the new one goes.
    publish("v20.8.0", releaseTree("v20.8.0"));
    // Taken before the mount: the state walk does not enter mounts.
    auto beforeSwap = runtimeState();
    // Binding the directory onto itself makes it a mount point, which the kernel refuses to
    // rename. Download, digest check and unpacking all succeed, and the failure comes at the swap.
    ASSERT_EQ(::mount(node20.c_str(), node20.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    HttpResponse r = install("nodejs", "20");
    ::umount(node20.c_str());
    // Checked only after the unmount, because the state walk below would otherwise skip the
    // directory and the comparison would not match.
    EXPECT_EQ(r.status, 500);
    EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr("install node: rename "));
    EXPECT_EQ(runtimeState(), beforeSwap);
    EXPECT_EQ(runNode20(), "v20.5.0\n");
}

TEST_F(RuntimeVersionsTest, RequestsRefusedBeforeAnythingRuns) {
    // A Node version is a bare major: "v20" and "123" are malformed, while "99" passes the format
    // check and fails only later. A Python version needs a minor part, so "3" is refused.
    struct Case {
        const char* route;
        const char* type;
        const char* version;
        int status;
        const char* error;
    } cases[] = {
        {"install", "nodejs", "v20", 400, "invalid version"},
        {"install", "nodejs", "123", 400, "invalid version"},
        {"install", "python", "3", 400, "invalid version"},
        {"uninstall", "python", "3", 400, "invalid version"},
        {"uninstall", "nodejs", "../20", 400, "invalid version"},
        {"install", "ruby", "3.2", 400, "unsupported type"},
        {"install", "nodejs", "99", 500, "no Node 99 release found"},
    };
    // The index must be readable for the row with major 99: it lists 20 and 19 only, so that
    // request gets as far as the lookup and ends with 500 instead of 400.
    publish("v20.5.0", releaseTree("v20.5.0"));
    size_t aptBefore = fakeCalls("apt-get").size();
    for (const Case& c : cases) {
        HttpResponse r = install(c.type, c.version);
        if (std::string_view(c.route) == "uninstall") r = uninstall(c.type, c.version);
        EXPECT_EQ(r.status, c.status) << c.type << " " << c.version;
        EXPECT_EQ(r.json()["error"], c.error) << c.type << " " << c.version;
    }
    EXPECT_THAT(fakeCalls("apt-get", aptBefore), IsEmpty());
    // Listing is more lenient than installing: a missing or unknown type gives an empty list,
    // where an install of "ruby" answers 400.
    EXPECT_EQ(client->get("/api/v1/runtime-versions").body,
              R"({"data":[],"error":null,"message":"OK"})");
    EXPECT_EQ(client->get("/api/v1/runtime-versions?type=ruby").body,
              R"({"data":[],"error":null,"message":"OK"})");
}

TEST_F(RuntimeVersionsTest, PythonVersionsThroughApt) {
    shell(
        "mkdir -p /opt/tamrel/runtimes/python/x/bin && cd /opt/tamrel/runtimes/python/x/bin && "
        "touch python3.9 python3.9-config python3.11");
    HttpResponse r = client->get("/api/v1/runtime-versions?type=python");
    // python3.9-config is no interpreter and must not appear. The minor parts are compared as
    // numbers; as text, "3.11" would come before "3.9".
    EXPECT_EQ(r.json()["data"], Json::parse(R"(["3.9","3.11"])"));

    size_t before = fakeCalls("apt-get").size();
    EXPECT_EQ(install("python", "3.12").status, 200);
    shell("echo python3.13 > /run/sandbox/apt-get.fail");
    r = install("python", "3.13");
    EXPECT_EQ(r.status, 500);
    // The failed package manager's output goes into data, apart from the exit status in error, so
    // the caller can show why the package could not be installed.
    EXPECT_EQ(r.json()["data"]["output"], "E: Unable to locate package python3.13");
    EXPECT_EQ(r.json()["error"], "exit status 100");
    EXPECT_EQ(r.json()["message"], "Python-Installation fehlgeschlagen");

    ASSERT_TRUE(fs::writeFileAtomic("/run/sandbox/apt-get.simulate",
                                    "Remv python3.12-venv [3.12.1-1]\nRemv python3.12 [3.12.1-1]\n",
                                    0644));
    // The simulated removal names just the two packages asked for, so the real one may follow.
    EXPECT_EQ(uninstall("python", "3.12").status, 200);
    // The dry run (-s) comes before the removal it decides on. The calls that change packages wait
    // up to 120 seconds for the package lock.
    EXPECT_THAT(fakeCalls("apt-get", before),
                ElementsAre("install -y -qq -o DPkg::Lock::Timeout=120 python3.12 python3.12-venv",
                            "install -y -qq -o DPkg::Lock::Timeout=120 python3.13 python3.13-venv",
                            "-s remove -qq python3.12 python3.12-venv",
                            "remove -y -qq -o DPkg::Lock::Timeout=120 python3.12 python3.12-venv"));

    // The host's own python3 hangs on this version: nothing is removed.
    ASSERT_TRUE(fs::writeFileAtomic("/run/sandbox/apt-get.simulate",
                                    "Remv python3-venv [3.11.2-1]\nRemv python3.11-venv [3.11.2]\n"
                                    "Remv python3 [3.11.2-1]\nRemv python3.11 [3.11.2]\n",
                                    0644));
    before = fakeCalls("apt-get").size();
    r = uninstall("python", "3.11");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["message"],
              "Python-Version konnte nicht entfernt werden (evtl. System-Abhängigkeit)");
    // The error lists the packages that would go without having been asked for, in the order of
    // the simulation: python3-venv and python3, but not the two python3.11 packages.
    EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr("python3-venv python3"));
    // The dry run is the last call, so the refusal came before anything was removed.
    EXPECT_THAT(fakeCalls("apt-get", before),
                ElementsAre("-s remove -qq python3.11 python3.11-venv"));
}

}  // namespace
}  // namespace tamrel::test
