// The example environment file documents exactly the settings the agent reads.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/config.hpp"
#include "core/config/settings.hpp"
#include "roles/upstream/upstream_repos.hpp"

namespace tamrel {
namespace {

// Five parent_path calls strip the file name, then config, core, unit and tests, which leaves the
// directory that holds tests, src and packaging. Moving this file to another depth needs a
// matching change here, or the paths built below lead nowhere.
const std::filesystem::path sourceRoot = std::filesystem::path(__FILE__)
                                             .parent_path()
                                             .parent_path()
                                             .parent_path()
                                             .parent_path()
                                             .parent_path();

// A file that cannot be opened comes back as an empty string, with no error, so exampleNames and
// documentedDefaults then return nothing and the tests assert that they are not empty.
std::string wholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The KEY of every "KEY=value" or "#KEY=value" line.
std::set<std::string> exampleNames() {
    std::set<std::string> names;
    std::istringstream lines(wholeFile(sourceRoot / "packaging" / "agent.env.example"));
    // No space is allowed between '#' and the key, so a prose line such as "# KEY=value" is not
    // taken for a setting. The trailing ".*" is needed because regex_match must cover the whole
    // line.
    static const std::regex setting("^#?([A-Z][A-Z0-9_]*)=.*");
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
        // A key that stands in the file both commented and live collapses to one name in the set.
        if (std::regex_match(line, m, setting)) names.insert(m[1]);
    }
    return names;
}

// Each "#KEY=value" line, the value a commented setting is documented to default to.
std::vector<std::pair<std::string, std::string>> documentedDefaults() {
    std::vector<std::pair<std::string, std::string>> defaults;
    std::istringstream lines(wholeFile(sourceRoot / "packaging" / "agent.env.example"));
    // Here the '#' is required, so live lines are left out: they show a value to fill in, not a
    // default. The second group may be empty, and such a setting is later tried as an empty
    // string.
    static const std::regex setting("^#([A-Z][A-Z0-9_]*)=(.*)");
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, m, setting)) defaults.emplace_back(m[1], m[2]);
    }
    return defaults;
}

// Every setting unset but the token for the test's time; the environment as it was afterwards.
class BareEnvironment {
  public:
    BareEnvironment() {
        for (std::string_view name : config::settingNames) {
            std::string key(name);
            // The value is copied before the variable is unset, as the pointer from getenv need
            // not survive that. Variables that were not set are not recorded, which keeps "unset"
            // apart from "set to nothing".
            if (const char* value = std::getenv(key.c_str())) saved_.emplace_back(key, value);
            ::unsetenv(key.c_str());
        }
        ::setenv("AGENT_TOKEN", "token", 1);
    }
    ~BareEnvironment() {
        // Unsetting comes before restoring, so a setting that a test added and that was absent
        // before does not leak into later tests.
        for (std::string_view name : config::settingNames) ::unsetenv(std::string(name).c_str());
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }

  private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

std::set<std::string> listedNames() {
    return {std::begin(config::settingNames), std::end(config::settingNames)};
}

TEST(SettingsExample, ListsEverySettingTheAgentReadsAndNoOther) {
    const std::set<std::string> example = exampleNames();
    // Stops a wrong sourceRoot here with one clear message, instead of one failure for each
    // setting in the loop below.
    ASSERT_FALSE(example.empty()) << "no example file below " << sourceRoot;
    // The two loops are the two halves of a set comparison, kept apart so that a failure names the
    // setting and says on which side it is missing.
    for (const std::string& name : listedNames()) {
        EXPECT_TRUE(example.contains(name)) << name << " has no line in agent.env.example";
    }
    for (const std::string& name : example) {
        EXPECT_TRUE(listedNames().contains(name)) << name << " is documented but never read";
    }
}

// Uncommenting a line as it stands changes nothing: the value shown is the code's default.
TEST(SettingsExample, CommentedValuesAreTheDefaults) {
    // Must stand before the first loadConfig, or settings from the developer's shell would flow
    // into the baseline.
    BareEnvironment bare;
    const Result<Config> defaults = loadConfig();
    ASSERT_TRUE(defaults) << defaults.error().text();
    const auto documented = documentedDefaults();
    ASSERT_FALSE(documented.empty());
    for (const auto& [name, value] : documented) {
        ::setenv(name.c_str(), value.c_str(), 1);
        // Each value is tried alone on top of the bare environment. It is unset again before the
        // assertion, which leaves the function when it fails.
        const Result<Config> set = loadConfig();
        ::unsetenv(name.c_str());
        ASSERT_TRUE(set) << name << "=" << value << ": " << set.error().text();
        EXPECT_TRUE(*set == *defaults) << name << "=" << value << " is not the default";
    }
}

// The variable names here are data in a table, so the search for literal getenv calls in the last
// test cannot see them; they are compared with the list directly.
TEST(SettingsExample, SwitchesNamedInTablesAreListedSettings) {
    for (const roles::UpstreamRepo& repo : roles::upstreamRepos({})) {
        EXPECT_TRUE(listedNames().contains(repo.switchVariable)) << repo.switchVariable;
    }
}

// A direct environment read of a setting would bypass the list; only the process's own
// variables may be read that way.
TEST(SettingsExample, NoSourceReadsASettingPastTheList) {
    const std::set<std::string> processVariables = {"PATH", "TMPDIR", "HOME"};
    // The opening quote is part of the search text, so calls with a literal name are found, while
    // a call such as getenv(key.c_str()) is passed over.
    constexpr std::string_view call = "getenv(\"";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sourceRoot / "src")) {
        if (entry.path().extension() != ".cpp" && entry.path().extension() != ".hpp") continue;
        const std::string text = wholeFile(entry.path());
        for (size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
            const size_t start = at + call.size();
            // The name runs from just after the opening quote to the next quote: for
            // getenv("PATH") start is at the P and the length is 4.
            const std::string name = text.substr(start, text.find('"', start) - start);
            EXPECT_TRUE(processVariables.contains(name))
                << entry.path() << " reads " << name << " without config::settingText";
        }
    }
}

}  // namespace
}  // namespace tamrel
