#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::hostadmin {

// find's arguments split the way find reads them: the starting points (the words before the
// first one that begins the expression) and whether the rest uses only what reads names and
// attributes.
struct FindArguments {
    std::vector<std::string> startingPoints;
    // False when a word of the expression is not one of the allowed tests, options, actions
    // that print to standard output, or operators, or when one lacks its argument. Refused so
    // are, among others, every action that runs a program (-exec, -ok …), deletes (-delete),
    // writes a file (-fprint, -fls …) or reads one (-files0-from), and the debug options.
    bool readsOnlyNamesAndAttributes = false;
};

// `args` are the words after "find".
FindArguments parseFindArguments(std::span<const std::string> args);
FindArguments parseFindArguments(std::span<const std::string_view> args);

}  // namespace tamrel::hostadmin
