/*
 * Creates, drops and re-keys customer databases by handing SQL scripts to psql as the superuser.
 * Each operation checks its names and password, builds the script text and sends it through
 * runPGSuperuser, which returns the output or the error. The checks have to come before the
 * formatting, because names are put between double quotes without any escaping. Provisioning takes
 * two runs, since its second script must be connected to the database that the first one creates.
 */
#include "databases/postgres.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/patterns/patterns.hpp"
#include "core/postgres/superuser_run.hpp"

namespace tamrel::databases {

namespace {

bool validIdentifier(std::string_view name) {
    return patterns::matches(patterns::dbNamePattern(), name);
}

bool validPassword(std::string_view password) {
    // The length 3 is needed because the set begins with NUL: a view made from the bare literal
    // would end there, be empty and match nothing.
    return !password.empty() &&
           password.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos;
}

// The password as a single-quoted literal: quotes doubled, everything else as it is (the
// server's standard_conforming_strings keeps backslashes literal).
std::string passwordLiteral(std::string_view password) {
    std::string out = "'";
    for (char c : password) {
        // A quote is pushed twice, once here and once below: ab'c becomes 'ab''c'.
        if (c == '\'') out.push_back(c);
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

}  // namespace

Result<std::string> runPGSuperuser(std::stop_token stop, std::string_view database,
                                   std::string_view script, std::string* outputOnFailure) {
    // -q, -A and -t leave bare rows without headers, footers or padding, so callers can read
    // values directly. ON_ERROR_STOP makes a failing statement end psql with a non-zero exit,
    // without which the run would look successful.
    std::vector<std::string> args = {"-v", "ON_ERROR_STOP=1", "-qAt"};
    if (!database.empty()) {
        args.emplace_back("-d");
        args.emplace_back(database);
    }
    // psql as postgres could not enter the agent's own working directory.
    auto run = postgres::runAsSuperuser("psql", args,
                                        {.workDir = "/",
                                         .input = std::string(script),
                                         .capture = exec::Capture::separate,
                                         .stop = std::move(stop)});
    if (!run.ok()) {
        // Standard output only; what psql wrote to standard error goes into the returned error.
        if (outputOnFailure != nullptr) *outputOnFailure = run.result.out;
        return std::unexpected(run.errorAs("psql"));
    }
    return std::move(run.result.out);
}

Result<std::pair<std::string, std::string>> buildPGProvisionSQL(std::string_view database,
                                                                std::string_view role,
                                                                std::string_view password) {
    if (!validIdentifier(database)) return fail("invalid database name", ErrorCode::invalidInput);
    if (!validIdentifier(role)) return fail("invalid role name", ErrorCode::invalidInput);
    if (!validPassword(password)) return fail("invalid password", ErrorCode::invalidInput);
    // The role comes first because the database names it as owner. The arguments are numbered
    // since both names appear more than once: {0} is the database, {1} the role, {2} the finished
    // literal, which brings its own quotes.
    std::string first = fmt::format(
        "CREATE ROLE \"{1}\" LOGIN PASSWORD {2} NOSUPERUSER NOCREATEDB NOCREATEROLE;\n"
        "CREATE DATABASE \"{0}\" OWNER \"{1}\";\n"
        "REVOKE CONNECT ON DATABASE \"{0}\" FROM PUBLIC;\n",
        database, role, passwordLiteral(password));
    // Schema rights apply to the database psql is connected to, so these statements cannot join
    // the first script.
    std::string second = fmt::format(
        "REVOKE ALL ON SCHEMA public FROM PUBLIC;\n"
        "GRANT ALL ON SCHEMA public TO \"{}\";\n",
        role);
    return std::pair{std::move(first), std::move(second)};
}

Result<void> provisionPGDatabase(std::stop_token stop, std::string_view database,
                                 std::string_view role, std::string_view password) {
    auto scripts = buildPGProvisionSQL(database, role, password);
    if (!scripts) return std::unexpected(scripts.error());
    // Nothing is dropped on this failure: it may mean that the role or database existed already,
    // and a cleanup would then destroy someone's data. `stop` is copied, as the second run needs
    // it too.
    if (auto first = runPGSuperuser(stop, "", scripts->first); !first) {
        return std::unexpected(first.error());
    }
    // Once the first script has succeeded, both objects are known to be new, so dropping them
    // cannot hit older ones.
    if (auto second = runPGSuperuser(stop, database, scripts->second); !second) {
        // Not bound to the request: a client that hung up still gets nothing left behind.
        (void)dropPGDatabase({}, database, role);
        return std::unexpected(second.error());
    }
    return {};
}

Result<void> dropPGDatabase(std::stop_token stop, std::string_view database,
                            std::string_view role) {
    if (!validIdentifier(database) || !validIdentifier(role)) {
        return fail("invalid identifier", ErrorCode::invalidInput);
    }
    // The database goes first because PostgreSQL refuses to drop a role that still owns one. IF
    // EXISTS lets a half-finished removal be repeated: a missing database would otherwise stop the
    // script before the role.
    auto dropped = runPGSuperuser(std::move(stop), "",
                                  fmt::format("DROP DATABASE IF EXISTS \"{}\" WITH (FORCE);\n"
                                              "DROP ROLE IF EXISTS \"{}\";\n",
                                              database, role));
    if (!dropped) return std::unexpected(dropped.error());
    return {};
}

Result<void> changePGPassword(std::stop_token stop, std::string_view role,
                              std::string_view password) {
    if (!validIdentifier(role)) return fail("invalid role name", ErrorCode::invalidInput);
    if (!validPassword(password)) return fail("invalid password", ErrorCode::invalidInput);
    // ALTER ROLE does not create anything, so an unknown role comes back as a psql error.
    auto changed = runPGSuperuser(
        std::move(stop), "",
        fmt::format("ALTER ROLE \"{}\" PASSWORD {};\n", role, passwordLiteral(password)));
    if (!changed) return std::unexpected(changed.error());
    return {};
}

}  // namespace tamrel::databases
