#include "core/mariadb/mysql_client.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"

namespace tamrel::mariadb {

namespace {

// The run error and what the client said, as every runner's text ends.
std::unexpected<Error> clientFailure(std::string prefix, const exec::CheckedRun& run) {
    std::string text = fmt::format("{}: {}: {}", prefix, run.failure->text(), run.said());
    return std::unexpected(Error::wrapping(std::move(text), *run.failure));
}

}  // namespace

Result<std::string> runMySQLQuery(std::string_view query) {
    auto run = exec::runChecked({"mysql", "-N", "-B", "-e", std::string(query)});
    if (!run.ok()) return clientFailure(fmt::format("mysql query {:?}", query), run);
    return std::move(run.result.out);
}

Result<void> runMySQLArg(std::string_view statement) {
    auto run = exec::runChecked({"mysql", "-e", std::string(statement)},
                                {.capture = exec::Capture::stderrOnly});
    if (!run.ok()) return clientFailure(fmt::format("mysql step {:?}", statement), run);
    return {};
}

Result<void> runMySQLStmtStdin(std::string_view statement) {
    auto run = exec::runChecked({"mysql"}, {.input = fmt::format("{};\n", statement),
                                            .capture = exec::Capture::stderrOnly});
    if (!run.ok()) return clientFailure("mysql", run);
    return {};
}

std::string escapeSQLString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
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
    return quoteIdentifierBody(escapeGrantWildcards(name));
}

}  // namespace tamrel::mariadb
