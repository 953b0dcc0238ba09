#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/fs/temp_file.hpp"

namespace tamrel::mariadb {

// How mysql and mysqldump get a password (MariaDB's root password, MARIADB_ROOT_PASS, or a
// service's own): when there is one, it sits in a file of mode 0600 in the temporary directory
// ("[client]" and "password=…"), named to the tool as its first argument
// "--defaults-extra-file=<file>" and removed when the object goes; never on the tool's command
// line.
class MariaDBOptionFile {
  public:
    // No file for an empty password. Failures: "create mysql config file: …", "write mysql
    // config: …" (the file is removed).
    static Result<MariaDBOptionFile> create(const std::string& password);

    // "--defaults-extra-file=<file>" when there is a password file, else nothing: the first
    // arguments of the tool.
    std::vector<std::string> optionArgs() const;

  private:
    std::optional<fs::TempFile> file_;
};

}  // namespace tamrel::mariadb
