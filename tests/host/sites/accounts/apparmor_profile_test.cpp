// The site's AppArmor profile compiled by the real apparmor_parser (without a kernel): the mode
// file, the written file, and what the compiled policy grants, read from the parser's dump of
// its state machine.
#include <sys/stat.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "sites/accounts/apparmor_profile.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/stdout_capture.hpp"

namespace tamrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

constexpr unsigned mayWrite = 0x2;
constexpr unsigned mayRead = 0x4;

// The file-rule state machine of a compiled profile, as "apparmor_parser -D dfa-states" prints
// it: per state its allow and deny masks, its transitions by byte and a default transition that
// excludes the bytes listed in "[^…]".
class PolicyMachine {
  public:
    explicit PolicyMachine(const std::string& dump) {
        std::istringstream in(dump);
        std::string line;
        State* current = nullptr;
        while (std::getline(in, line)) {
            // Accepting states carry their masks wherever they are named: in the list of
            // accepting states, on their own line and on the transitions into them.
            if (line.starts_with("{")) {
                State& state = states_[std::stoi(line.substr(1))];
                readMasks(line, state);
                if (line.find("perms:") != std::string::npos) current = &state;
                continue;
            }
            if (current == nullptr || !line.starts_with("    ")) continue;
            size_t arrow = line.find(" -> {");
            if (arrow == std::string::npos) continue;
            int target = std::stoi(line.substr(arrow + 5));
            readMasks(line.substr(arrow), states_[target]);
            std::string label = line.substr(4, arrow - 4);
            if (label.starts_with("[")) {
                current->otherwise = target;
                parseExcluded(label, current->excluded);
            } else {
                size_t hex = label.rfind("0x");
                current->next[static_cast<unsigned char>(
                    std::stoi(label.substr(hex + 2), nullptr, 16))] = target;
            }
        }
    }

    bool empty() const { return states_.empty(); }

    // The allowed permissions of `path` once the deny rules are applied.
    unsigned granted(const std::string& path) const {
        int state = 1;
        for (unsigned char c : path) {
            auto s = states_.find(state);
            if (s == states_.end()) return 0;
            auto n = s->second.next.find(c);
            if (n != s->second.next.end()) {
                state = n->second;
            } else if (s->second.otherwise >= 0 && !s->second.excluded.contains(c)) {
                state = s->second.otherwise;
            } else {
                return 0;
            }
        }
        auto s = states_.find(state);
        return s == states_.end() ? 0 : s->second.allow & ~s->second.deny;
    }

  private:
    struct State {
        unsigned allow = 0;
        unsigned deny = 0;
        std::map<unsigned char, int> next;
        int otherwise = -1;
        std::set<unsigned char> excluded;
    };

    static void readMasks(const std::string& line, State& state) {
        size_t p = line.find("(0x ");
        if (p == std::string::npos) return;
        std::istringstream masks(line.substr(p + 4));
        char slash;
        masks >> std::hex >> state.allow >> slash >> state.deny;
    }

    static void parseExcluded(const std::string& label, std::set<unsigned char>& out) {
        if (label.size() < 3 || label[1] != '^') return;
        for (size_t i = 2; i + 1 < label.size(); ++i) {
            if (label[i] != '\\') {
                out.insert(static_cast<unsigned char>(label[i]));
            } else if (label[i + 1] == 'x') {
                size_t end = i + 2;
                while (end < label.size() - 1 && end < i + 4 && std::isxdigit(label[end])) ++end;
                out.insert(static_cast<unsigned char>(
                    std::stoi(label.substr(i + 2, end - i - 2), nullptr, 16)));
                i = end - 1;
            } else {
                out.insert(static_cast<unsigned char>(label[++i]));
            }
        }
    }

    std::map<int, State> states_;
};

// The customers named by the log lines of `message`, in their order.
std::vector<std::string> customersLogged(const std::string& log, const std::string& message) {
    std::vector<std::string> users;
    std::istringstream lines(log);
    const std::string field = R"("username":")";
    for (std::string line; std::getline(lines, line);) {
        if (line.find(R"("msg":")" + message + '"') == std::string::npos) continue;
        size_t start = line.find(field);
        if (start == std::string::npos) continue;
        start += field.size();
        users.push_back(line.substr(start, line.find('"', start) - start));
    }
    return users;
}

PolicyMachine compile(const std::string& profile) {
    EXPECT_TRUE(fs::writeFileAtomic("/tmp/profile-under-test", profile, 0644));
    CommandResult r = runShell("apparmor_parser -QT -D dfa-states /tmp/profile-under-test");
    EXPECT_EQ(r.status, 0) << r.output;
    return PolicyMachine(r.output);
}

TEST(AppArmorProfile, EnforcedProfileKeepsOwnHomeAndNoOther) {
    std::string profile = sites::BuildAppArmorProfile("alice", "/var/www/customers/alice",
                                                      "/tmp/alice", "8.3", "enforce");
    EXPECT_THAT(profile, HasSubstr("profile tamrel-alice flags=(enforce) {\n"));
    EXPECT_THAT(profile, HasSubstr("  /run/php/php8.3-fpm-alice.sock rw,\n"));
    PolicyMachine policy = compile(profile);
    ASSERT_FALSE(policy.empty());

    unsigned own = policy.granted("/var/www/customers/alice/public_html/index.php");
    EXPECT_TRUE(own & mayRead);
    EXPECT_TRUE(own & mayWrite);
    EXPECT_TRUE(policy.granted("/tmp/alice/sess_1") & mayWrite);
    EXPECT_TRUE(policy.granted("/run/php/php8.3-fpm-alice.sock") & mayWrite);
    EXPECT_TRUE(policy.granted("/etc/php/8.3/fpm/php.ini") & mayRead);

    EXPECT_EQ(policy.granted("/var/www/customers/bob/public_html/wp-config.php"), 0u);
    EXPECT_EQ(policy.granted("/var/www/customers/alice2/x"), 0u);
    EXPECT_EQ(policy.granted("/etc/tamrel/agent.env") & mayRead, 0u);
    EXPECT_EQ(policy.granted("/root/.ssh/id_ed25519") & mayRead, 0u);

    // The checker itself sees what a blanket deny over all homes does to the own home.
    std::string blanket = profile;
    blanket.insert(blanket.rfind("}"), "  deny /var/www/customers/** r,\n");
    EXPECT_EQ(compile(blanket).granted("/var/www/customers/alice/public_html/index.php") & mayRead,
              0u);
}

TEST(AppArmorProfile, ModeFileAndWrittenProfile) {
    struct Case {
        const char* file;  // nullptr: no mode file
        const char* want;
    };
    for (const Case& c : {Case{nullptr, "complain"}, Case{"enforce\n", "enforce"},
                          Case{"Enforce", "complain"}, Case{"audit", "complain"}}) {
        ::unlink(sites::appArmorModePath);
        if (c.file != nullptr) {
            runShell("mkdir -p /var/lib/tamrel");
            ASSERT_TRUE(fs::writeFileAtomic(sites::appArmorModePath, c.file, 0600));
        }
        EXPECT_EQ(sites::readAppArmorMode(), c.want) << (c.file ? c.file : "no file");
    }

    // Without a kernel the load fails and is only a warning; the file stays for the next load.
    ASSERT_TRUE(fs::writeFileAtomic(sites::appArmorModePath, "enforce\n", 0600));
    sites::createAppArmorProfile("alice", "/var/www/customers/alice", "/tmp/alice", "8.2");
    auto text = fs::readFile("/etc/apparmor.d/tamrel-alice");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, sites::BuildAppArmorProfile("alice", "/var/www/customers/alice", "/tmp/alice",
                                                 "8.2", "enforce"));
    struct stat st {};
    ASSERT_EQ(::stat("/etc/apparmor.d/tamrel-alice", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(runShell("apparmor_parser -QT /etc/apparmor.d/tamrel-alice").status, 0);
}

// Profiles of creations running at once are loaded together where they queue; each customer's
// own verdict stands: a profile the kernel refuses warns for its customer alone, and the others
// are loaded.
TEST(AppArmorProfile, ProfilesCreatedAtOnceEachGetTheirOwnVerdict) {
    shell("mountpoint -q /sys/kernel/security || mount -t tmpfs tmpfs /sys/kernel/security");
    shell("mkdir -p /sys/kernel/security/apparmor && : >/sys/kernel/security/apparmor/profiles");
    shell("echo tamrel-cust3 >/run/sandbox/apparmor_parser.fail");
    ::unlink(sites::appArmorModePath);
    std::vector<std::string> users;
    for (int i = 1; i <= 6; ++i) users.push_back("cust" + std::to_string(i));
    StdoutCapture log;
    {
        std::vector<std::jthread> creations;
        for (const std::string& user : users) {
            creations.emplace_back([&user] {
                sites::createAppArmorProfile(user, "/var/www/customers/" + user, "/tmp/" + user,
                                             "8.2");
            });
        }
    }
    log.restore();
    const std::string loaded = fileText("/sys/kernel/security/apparmor/profiles");
    for (const std::string& user : users) {
        EXPECT_EQ(loaded.find("tamrel-" + user + " (complain)") != std::string::npos,
                  user != "cust3")
            << loaded;
    }
    const std::string said = log.text();
    EXPECT_THAT(customersLogged(said, "failed to load AppArmor profile"), ElementsAre("cust3"))
        << said;
    EXPECT_THAT(customersLogged(said, "AppArmor profile created"),
                UnorderedElementsAre("cust1", "cust2", "cust4", "cust5", "cust6"))
        << said;
    shell("rm -f /run/sandbox/apparmor_parser.fail && umount /sys/kernel/security");
}

}  // namespace
}  // namespace tamrel::test
