/*
 * Turns an account's login into a temporary option file and builds the client command line that
 * reads it. The login is checked before the file is created, so a refused one leaves nothing on
 * disk. The caller passes the written file's path to accountClientArgv and must keep the TempFile
 * until the client has read it.
 */
#include "core/mariadb/account_option_file.hpp"

#include <fmt/format.h>

#include "core/fs/file_exists.hpp"
#include "core/fs/write_all.hpp"
#include "core/mariadb/mariadb_paths.hpp"

namespace tamrel::mariadb {

std::string optionFileQuoted(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        // The value a"b\c comes out as "a\"b\\c", outer quotes included.
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

Result<fs::TempFile> writeAccountOptionFile(std::string_view prefix, const AccountLogin& login) {
    if (login.user.empty()) {
        return fail(fmt::format("no {}", login.userName), ErrorCode::invalidInput);
    }
    if (login.user == "root") {
        return fail(fmt::format("{} root refused", login.userName), ErrorCode::invalidInput);
    }
    for (const auto& [name, value] :
         {std::pair{login.userName, login.user}, {login.passwordName, login.password}}) {
        // The explicit length 3 keeps the NUL in the set; read as a C string, the literal would
        // end before it.
        if (value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
            return fail(fmt::format("line break in {}", name), ErrorCode::invalidInput);
        }
    }
    auto file = fs::TempFile::create(prefix, ".cnf");
    if (!file) return std::unexpected(file.error());
    std::string options;
    // The client lets the last setting of an option win, so the include must come before the
    // account's lines.
    if (fs::fileExists(clientConf())) {
        options = fmt::format("!include {}\n", clientConf());
    }
    options += fmt::format("[client]\nuser={}\npassword={}\n", optionFileQuoted(login.user),
                           optionFileQuoted(login.password));
    if (auto written = fs::writeAll(file->fd().get(), options, file->path()); !written) {
        return std::unexpected(written.error());
    }
    file->fd().reset();
    return std::move(*file);
}

std::vector<std::string> accountClientArgv(std::string_view program, const std::string& optionFile,
                                           const std::vector<std::string>& args) {
    // The client accepts --defaults-file only as its first argument, so `args` must follow it.
    std::vector<std::string> argv{std::string(program), "--defaults-file=" + optionFile,
                                  "--protocol=socket"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace tamrel::mariadb
