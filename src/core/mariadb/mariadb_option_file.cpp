/*
 * Holds a password in a temporary option file for as long as the object lives, or holds no file
 * when the password is empty.
 */
#include "core/mariadb/mariadb_option_file.hpp"

#include <fmt/format.h>

#include "core/fs/write_all.hpp"

namespace tamrel::mariadb {

Result<MariaDBOptionFile> MariaDBOptionFile::create(const std::string& password) {
    MariaDBOptionFile login;
    if (password.empty()) return login;
    auto made = fs::TempFile::create("tamrel-mysql-", ".cnf");
    if (!made) return wrap("create mysql config file", made.error());
    login.file_.emplace(std::move(*made));
    std::string content = fmt::format("[client]\npassword={}\n", password);
    if (auto written = fs::writeAll(login.file_->fd().get(), content, login.file_->path());
        !written) {
        return wrap("write mysql config", written.error());
    }
    // The tool opens the file by its path, so only the descriptor is given up here; the TempFile
    // moves out with `login`.
    login.file_->fd().reset();
    return login;
}

std::vector<std::string> MariaDBOptionFile::optionArgs() const {
    if (!file_) return {};
    return {"--defaults-extra-file=" + file_->path()};
}

}  // namespace tamrel::mariadb
