/*
 * Reads a shop's database name, table prefix and account from its parameters file and hands SQL to
 * the mysql client under that account. Callers take name and prefix from readPSDBInfo, build their
 * query with them and pass both name and query to queryShopDatabase. That reads the file again for
 * the login, has an option file written and returns the client's raw output for the caller to
 * split.
 */
#include "prestashop/shop/ps_database.hpp"

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/mariadb/account_option_file.hpp"
#include "core/patterns/patterns.hpp"

namespace tamrel::prestashop {

namespace {

constexpr std::string_view psParametersFile = "app/config/parameters.php";

// A value of parameters.php between single quotes, PHP's \' and \\ undone.
std::string psParameterValue(std::string_view parameters, std::string_view key) {
    // Matching a backslash and its follower as a pair finds the true end of the value: in 'p\\'
    // the two backslashes belong together, so the last quote closes it and the value is p\.
    std::string raw =
        firstMatch(parameters, fmt::format(R"('{}'\s*=>\s*'((?:[^'\\]|\\.)*)')", key));
    std::string value;
    for (size_t i = 0; i < raw.size(); ++i) {
        // Skips the backslash so that the next character is added as it stands. Other pairs, such
        // as \n, keep both characters, as in PHP's single quotes.
        if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == '\'' || raw[i + 1] == '\\')) ++i;
        value += raw[i];
    }
    return value;
}

}  // namespace

PSDBInfo readPSDBInfo(const ShopTree& shop) {
    PSDBInfo info;
    auto parameters = shop.readText(psParametersFile);
    if (!parameters) return info;
    info.name = firstMatch(*parameters, R"('database_name'\s*=>\s*'([^']+)')");
    info.prefix = firstMatch(*parameters, R"('database_prefix'\s*=>\s*'([^']+)')");
    // Callers put the prefix into SQL text unescaped, so a value that fails the pattern counts as
    // missing. For the prefix that means "ps_" by way of tablePrefixOrDefault.
    if (!patterns::matches(patterns::dbNamePattern(), info.name)) info.name.clear();
    if (!patterns::matches(patterns::dbNamePattern(), info.prefix)) info.prefix.clear();
    return info;
}

std::string tablePrefixOrDefault(const std::string& prefix) {
    return prefix.empty() ? std::string("ps_") : prefix;
}

PSDBLogin readPSDBLogin(std::string_view parameters) {
    return {psParameterValue(parameters, "database_user"),
            psParameterValue(parameters, "database_password")};
}

Result<std::string> queryShopDatabase(const ShopTree& shop, const std::string& database,
                                      const std::string& query) {
    auto parameters = shop.readText(psParametersFile);
    if (!parameters) return fail("read shop database login: " + std::string(psParametersFile));
    PSDBLogin login = readPSDBLogin(*parameters);
    auto file =
        mariadb::writeAccountOptionFile("tamrel-ps-mysql-", {.user = login.user,
                                                             .password = login.password,
                                                             .userName = "database_user",
                                                             .passwordName = "database_password"});
    if (!file) return wrap("shop database login of parameters.php", file.error());
    // -N drops the column names and -s separates columns by tabs, the form in which callers parse
    // the rows.
    auto run = exec::runChecked(
        mariadb::accountClientArgv("mysql", file->path(), {"-N", "-s", database, "-e", query}));
    if (!run.ok()) {
        return fail(
            fmt::format("mysql query {:?}: {}: {}", query, run.failure->text(), run.said()));
    }
    return std::move(run.result.out);
}

}  // namespace tamrel::prestashop
