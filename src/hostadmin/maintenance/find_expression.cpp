#include "hostadmin/maintenance/find_expression.hpp"

#include <algorithm>
#include <array>

namespace tamrel::hostadmin {

namespace {

// An allow-list: a predicate find gains later is refused until it is looked at here.
constexpr std::array<std::string_view, 3> leadingOptions = {"-H", "-L", "-P"};

constexpr std::array<std::string_view, 31> wordsAlone = {
    // options
    "-depth", "-d", "-mount", "-xdev", "-noleaf", "-ignore_readdir_race", "-noignore_readdir_race",
    "-daystart", "-follow", "-warn", "-nowarn",
    // tests
    "-empty", "-executable", "-false", "-true", "-nogroup", "-nouser", "-readable", "-writable",
    // actions on standard output, and the ones that only steer the walk
    "-print", "-print0", "-ls", "-prune", "-quit",
    // operators
    "!", "-not", "-a", "-and", "-o", "-or", ","};

constexpr std::array<std::string_view, 37> wordsWithArgument = {
    // options
    "-maxdepth", "-mindepth", "-regextype",
    // tests; a named file (-newer, -samefile) is only looked at, never read
    "-amin", "-anewer", "-atime", "-cmin", "-cnewer", "-ctime", "-fstype", "-gid", "-group",
    "-ilname", "-iname", "-inum", "-ipath", "-iregex", "-iwholename", "-links", "-lname", "-mmin",
    "-mtime", "-name", "-newer", "-path", "-perm", "-regex", "-samefile", "-size", "-type", "-uid",
    "-used", "-user", "-wholename", "-xtype", "-context",
    // an action on standard output: its directives print names and attributes only
    "-printf"};

bool findWordListed(std::span<const std::string_view> list, std::string_view word) {
    return std::ranges::find(list, word) != list.end();
}

// -newerXY: X and Y each one of a, B, c, m, t.
bool newerTest(std::string_view word) {
    constexpr std::string_view times = "aBcmt";
    return word.size() == 8 && word.starts_with("-newer") &&
           times.find(word[6]) != std::string_view::npos &&
           times.find(word[7]) != std::string_view::npos;
}

bool startsExpression(std::string_view word) {
    return word.starts_with('-') || word == "!" || word == "(" || word == ")" || word == ",";
}

template <typename Word>
FindArguments parseFindWords(std::span<const Word> args) {
    FindArguments parsed;
    size_t i = 0;
    while (i < args.size() && findWordListed(leadingOptions, args[i])) ++i;
    for (; i < args.size() && !startsExpression(args[i]); ++i) {
        parsed.startingPoints.emplace_back(args[i]);
    }
    for (; i < args.size(); ++i) {
        std::string_view word = args[i];
        if (findWordListed(wordsAlone, word)) continue;
        if (!findWordListed(wordsWithArgument, word) && !newerTest(word)) return parsed;
        if (++i == args.size()) return parsed;
    }
    parsed.readsOnlyNamesAndAttributes = true;
    return parsed;
}

}  // namespace

FindArguments parseFindArguments(std::span<const std::string> args) {
    return parseFindWords(args);
}

FindArguments parseFindArguments(std::span<const std::string_view> args) {
    return parseFindWords(args);
}

}  // namespace tamrel::hostadmin
