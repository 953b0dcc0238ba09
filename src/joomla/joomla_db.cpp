/*
 * Runs the mysql client with the account named in an installation's configuration. open checks the
 * account and writes it to a temporary option file, argv points the client at that file, and query
 * sends the statement on standard input. Neither password nor statement therefore shows up among
 * the process arguments. mysqlExec joins these steps for a single statement and so writes a new
 * option file on each call.
 */
#include "joomla/joomla_db.hpp"

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/write_all.hpp"

namespace tamrel::joomla {

namespace {

// The host's client settings (its socket); the account's lines come after them and win. The
// option file is the only one read besides them, so root's own ~/.my.cnf never mixes in.
constexpr const char* joomlaClientSettings = "/etc/mysql/my.cnf";

// A line break would end the option's line and let the rest of the value be read as further
// options. The length 3 is given because the list contains a NUL, at which a plain literal would
// end.
Result<void> checkOptionValue(std::string_view key, std::string_view value) {
    if (value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
        return fail(fmt::format("line break in ${}", key), ErrorCode::invalidInput);
    }
    return {};
}

}  // namespace

// Turns a"b\c into "a\"b\\c". Inside the quotes a # stays part of the value, where it would
// otherwise begin a comment.
std::string optionFileQuoted(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

Result<JoomlaDB> JoomlaDB::open(const JoomlaConfig& config) {
    const std::string user = config.value("user");
    const std::string password = config.value("password");
    constexpr std::string_view context = "database account of configuration.php";
    // With no user in the file the client would fall back to a name of its own choosing, so an
    // empty one is refused just like root.
    if (user.empty() || user == "root") {
        return wrap(context, Error(user.empty() ? "no $user" : "$user root refused",
                                   ErrorCode::invalidInput));
    }
    // Checked before the file exists; the error names the key and not the value, which may be the
    // password.
    for (const auto& [key, value] : {std::pair{"user", &user}, {"password", &password}}) {
        if (auto ok = checkOptionValue(key, *value); !ok) return wrap(context, ok.error());
    }
    auto file = fs::TempFile::create("joomla-db-", ".cnf");
    if (!file) return std::unexpected(file.error());
    std::string options;
    if (fs::fileExists(joomlaClientSettings)) {
        options = fmt::format("!include {}\n", joomlaClientSettings);
    }
    options += fmt::format("[client]\nuser={}\npassword={}\n", optionFileQuoted(user),
                           optionFileQuoted(password));
    if (auto written = fs::writeAll(file->fd().get(), options, file->path()); !written) {
        return std::unexpected(written.error());
    }
    // The descriptor is closed once the text is written; the client opens the file by its path,
    // and the returned object keeps it.
    file->fd().reset();
    return JoomlaDB(std::move(*file));
}

std::vector<std::string> JoomlaDB::argv(std::string_view program,
                                        const std::vector<std::string>& args) const {
    // The client accepts --defaults-file only as its first argument, so nothing may be put before
    // it.
    std::vector<std::string> argv{std::string(program), "--defaults-file=" + optionFile_.path(),
                                  "--protocol=socket"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

Result<std::string> JoomlaDB::query(std::string_view statement) const {
    // -N leaves out the column names and -B separates columns by tabs; callers that split rows
    // depend on both.
    auto run = exec::runChecked(argv("mysql", {"-N", "-B"}), {.input = std::string(statement),
                                                              .capture = exec::Capture::separate});
    if (!run.ok()) {
        return std::unexpected(Error::wrapping(
            fmt::format("mysql: {}: {}", run.failure->text(), run.said()), *run.failure));
    }
    return std::string(run.output());
}

Result<std::string> mysqlExec(const JoomlaConfig& config, std::string_view statement) {
    auto db = JoomlaDB::open(config);
    if (!db) return std::unexpected(db.error());
    return db->query(statement);
}

}  // namespace tamrel::joomla
