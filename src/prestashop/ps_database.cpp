/*
 * Reads a shop's database name, table prefix and account from app/config/parameters.php by regular
 * expression and runs SQL for it through the mysql client. A query goes from the file text to
 * readPSDBLogin, on to shopOptionFileText, and then into a temporary option file that the client
 * reads. The client's raw output is the result. Nothing is kept between calls, so each one reads
 * the parameters again.
 */
#include "prestashop/ps_database.hpp"

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/temp_file.hpp"
#include "core/fs/write_all.hpp"
#include "core/patterns/patterns.hpp"

namespace tamrel::prestashop {

namespace {

constexpr std::string_view psParametersFile = "app/config/parameters.php";

// A value of parameters.php between single quotes, PHP's \' and \\ undone.
std::string psParameterValue(std::string_view parameters, std::string_view key) {
    // A backslash is matched together with the character after it, so an escaped quote does not
    // end the value. A missing key or an unquoted value such as null gives an empty string.
    std::string raw =
        firstMatch(parameters, fmt::format(R"('{}'\s*=>\s*'((?:[^'\\]|\\.)*)')", key));
    std::string value;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == '\'' || raw[i + 1] == '\\')) ++i;
        value += raw[i];
    }
    return value;
}

// Escapes backslash and double quote and wraps the value, so that a # or a space in a password
// stays part of it: a"b\c becomes "a\"b\\c".
std::string optionFileQuoted(std::string_view value) {
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

PSDBInfo readPSDBInfo(const ShopTree& shop) {
    PSDBInfo info;
    auto parameters = shop.readText(psParametersFile);
    if (!parameters) return info;
    info.name = firstMatch(*parameters, R"('database_name'\s*=>\s*'([^']+)')");
    info.prefix = firstMatch(*parameters, R"('database_prefix'\s*=>\s*'([^']+)')");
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

Result<std::string> shopOptionFileText(const PSDBLogin& login) {
    if (login.user.empty()) return fail("shop database user missing", ErrorCode::invalidInput);
    for (const std::string* value : {&login.user, &login.password}) {
        // The length 3 is given so that the NUL counts as one of the characters; without it the
        // view would end before the NUL. A line break would end the value early and turn the rest
        // into an option line of its own.
        if (value->find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos) {
            return fail("shop database login holds a line break or NUL", ErrorCode::invalidInput);
        }
    }
    return fmt::format("[client]\nuser={}\npassword={}\n", optionFileQuoted(login.user),
                       optionFileQuoted(login.password));
}

Result<std::string> queryShopDatabase(const ShopTree& shop, const std::string& database,
                                      const std::string& query) {
    auto parameters = shop.readText(psParametersFile);
    if (!parameters) return fail("read shop database login: " + std::string(psParametersFile));
    PSDBLogin login = readPSDBLogin(*parameters);
    auto text = shopOptionFileText(login);
    if (!text) return std::unexpected(text.error());
    auto file = fs::TempFile::create("tamrel-ps-mysql-", ".cnf");
    if (!file) return wrap("create mysql config file", file.error());
    if (auto written = fs::writeAll(file->fd().get(), *text, file->path()); !written) {
        return wrap("write mysql config", written.error());
    }
    // The client opens the file by its path, so `file` has to stay in scope until the run is over.
    file->fd().reset();
    // The user again on the command line, where no option file of root's can override it; the
    // protocol pinned to the socket, so no host from any option file is reached.
    auto run =
        exec::runChecked({"mysql", "--defaults-extra-file=" + file->path(), "--user=" + login.user,
                          "--protocol=socket", "-N", "-s", database, "-e", query});
    if (!run.ok()) {
        return fail(
            fmt::format("mysql query {:?}: {}: {}", query, run.failure->text(), run.said()));
    }
    return std::move(run.result.out);
}

}  // namespace tamrel::prestashop
