/*
 * Runs SQL through the mysql program and prepares text for use inside statements. The run
 * functions pass a statement on unchanged, so callers must escape names and values first, with the
 * helper that suits the place: single quotes, backticks or a grant's database name.
 */
#include "core/mariadb/mysql_client.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"

namespace tamrel::mariadb {

Result<std::string> runMySQLQuery(std::string_view query) {
    auto run = exec::runChecked({"mysql", "-N", "-B", "-e", std::string(query)});
    if (!run.ok()) return std::unexpected(run.errorAs(fmt::format("mysql query {:?}", query)));
    return std::move(run.result.out);
}

Result<void> runMySQLArg(std::string_view statement) {
    auto run = exec::runChecked({"mysql", "-e", std::string(statement)},
                                {.capture = exec::Capture::stderrOnly});
    // {:?} prints the statement quoted and escaped, so one spanning several lines stays on one
    // line in the error.
    if (!run.ok()) return std::unexpected(run.errorAs(fmt::format("mysql step {:?}", statement)));
    return {};
}

Result<void> runMySQLStmtStdin(std::string_view statement) {
    // The input adds the closing ";" itself, so `statement` comes without one.
    auto run = exec::runChecked({"mysql"}, {.input = fmt::format("{};\n", statement),
                                            .capture = exec::Capture::stderrOnly});
    if (!run.ok()) return std::unexpected(run.errorAs("mysql"));
    return {};
}

std::string escapeSQLString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Pushing the character twice doubles it: it's becomes it''s.
        if (c == '\\' || c == '\'') out.push_back(c);
        out.push_back(c);
    }
    return out;
}

std::string quoteIdentifierBody(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '`') out.push_back(c);
        out.push_back(c);
    }
    return out;
}

std::string escapeGrantWildcards(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '_' || c == '%') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string grantDatabaseName(std::string_view name) {
    // The two steps touch different characters, so neither disturbs the other's output: a_b`c
    // becomes a\_b``c.
    return quoteIdentifierBody(escapeGrantWildcards(name));
}

}  // namespace tamrel::mariadb
