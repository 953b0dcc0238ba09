// The layers of src/ hold: no file includes a header of a folder above its own.
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel {
namespace {

namespace stdfs = std::filesystem;

const stdfs::path sourceRoot = stdfs::path(__FILE__).parent_path().parent_path().parent_path();

// Each top folder of src/ and its layer, the order of the subsystems: core first, which includes
// nothing of ours; then each subsystem, which includes core and lower layers only; the start-up
// includes every subsystem, and the agent (start-up order, route table) everything. Two folders
// of one subsystem share its layer and include neither each other.
const std::map<std::string, int, std::less<>> layers = {
    {"core", 1},      {"runtimes", 2},    {"sites", 3},      {"sitetools", 4}, {"databases", 5},
    {"ftp", 5},       {"certdns", 6},     {"mail", 7},       {"mailsvc", 8},   {"backup", 9},
    {"firewall", 10}, {"security", 11},   {"hostadmin", 12}, {"roles", 13},    {"wordpress", 14},
    {"joomla", 15},   {"prestashop", 15}, {"staging", 16},   {"startup", 17},  {"agent", 18},
};

// The header named by an `#include "…"` line, or nothing for any other line.
std::optional<std::string> quotedInclude(std::string_view line) {
    size_t hash = line.find_first_not_of(" \t");
    if (hash == std::string_view::npos || line[hash] != '#') return std::nullopt;
    line.remove_prefix(hash + 1);
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (!line.starts_with("include")) return std::nullopt;
    line.remove_prefix(std::string_view("include").size());
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (!line.starts_with('"')) return std::nullopt;
    size_t close = line.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(1, close - 1));
}

std::string topFolder(std::string_view path) {
    return std::string(path.substr(0, path.find('/')));
}

// Why `include`, written in the file `file` (relative to src/), breaks the layers; nothing when
// it does not.
std::optional<std::string> layerBreach(const std::string& file, const std::string& include) {
    const std::string from = topFolder(file);
    const std::string to = topFolder(include);
    auto toLayer = layers.find(to);
    if (to == include || toLayer == layers.end()) {
        return "names no header by its path below src/ (\"<folder>/…\")";
    }
    if (from == file) return std::nullopt;  // the process entry, above every folder
    auto fromLayer = layers.find(from);
    if (fromLayer == layers.end()) return "lies in a folder of src/ without a layer";
    if (from == to || toLayer->second < fromLayer->second) return std::nullopt;
    return "reaches up from " + from + " (layer " + std::to_string(fromLayer->second) + ") to " +
           to + " (layer " + std::to_string(toLayer->second) + ")";
}

TEST(IncludeLayers, EveryFolderOfSrcHasALayer) {
    ASSERT_TRUE(stdfs::is_directory(sourceRoot / "src")) << sourceRoot;
    for (const auto& entry : stdfs::directory_iterator(sourceRoot / "src")) {
        if (!entry.is_directory()) continue;
        EXPECT_TRUE(layers.contains(entry.path().filename().string()))
            << entry.path().filename() << " needs its place in the layers";
    }
}

TEST(IncludeLayers, NoIncludePointsUp) {
    const stdfs::path src = sourceRoot / "src";
    std::vector<std::string> breaches;
    size_t includes = 0;
    for (const auto& entry : stdfs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const std::string file = entry.path().lexically_relative(src).string();
        std::ifstream in(entry.path());
        size_t number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            auto include = quotedInclude(line);
            if (!include) continue;
            ++includes;
            if (auto breach = layerBreach(file, *include)) {
                breaches.push_back(file + ":" + std::to_string(number) + ": \"" + *include + "\" " +
                                   *breach);
            }
        }
    }
    EXPECT_GT(includes, 1000u) << "the walk found almost no includes below " << src;
    std::string all;
    for (const std::string& breach : breaches) all += breach + "\n";
    EXPECT_TRUE(breaches.empty()) << all;
}

TEST(IncludeLayers, ReadsIncludeLinesAsThePreprocessorDoes) {
    EXPECT_EQ(quotedInclude("#include \"core/a.hpp\""), "core/a.hpp");
    EXPECT_EQ(quotedInclude("  #  include  \"mail/b.hpp\" // why"), "mail/b.hpp");
    EXPECT_EQ(quotedInclude("#include <vector>"), std::nullopt);
    EXPECT_EQ(quotedInclude("// #include \"joomla/c.hpp\""), std::nullopt);
    EXPECT_EQ(layerBreach("mail/imports/x.cpp", "core/net/y.hpp"), std::nullopt);
    EXPECT_EQ(layerBreach("mail/imports/x.cpp", "mail/routes.hpp"), std::nullopt);
    EXPECT_NE(layerBreach("mail/imports/x.cpp", "joomla/z.hpp"), std::nullopt);
    EXPECT_NE(layerBreach("databases/x.cpp", "ftp/y.hpp"), std::nullopt);
    EXPECT_NE(layerBreach("core/x.cpp", "runtimes/y.hpp"), std::nullopt);
    EXPECT_NE(layerBreach("sites/x.cpp", "y.hpp"), std::nullopt);
    EXPECT_EQ(layerBreach("main.cpp", "agent/route_table.hpp"), std::nullopt);
}

}  // namespace
}  // namespace tamrel
