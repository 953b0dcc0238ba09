/*
 * Produces and looks up single records of Dovecot's user file, and leaves writing the file to its
 * callers. Both lookups read the file anew, walk it from the top and stop at the first line
 * isLineOf accepts, so a second line of the same address has no effect on the result.
 */
#include "mail/dovecot_users.hpp"

#include <fmt/format.h>

#include "core/fs/read_file.hpp"
#include "core/text/split.hpp"
#include "mail/line_file.hpp"

namespace tamrel::mail {

namespace {

bool isLineOf(std::string_view line, std::string_view address) {
    return line.size() > address.size() && line.starts_with(address) && line[address.size()] == ':';
}

}  // namespace

std::string formatDovecotUserLine(std::string_view address, std::string_view hash,
                                  std::string_view quotaField) {
    return fmt::format("{}:{}::::::{}\n", address, hash, quotaField);
}

std::string buildDovecotUserLine(const std::string& usersFile, std::string_view address,
                                 std::string_view hash) {
    const std::string text = fs::readFile(usersFile).value_or("");
    for (std::string_view line : mailFileLines(text)) {
        if (!isLineOf(line, address)) continue;
        auto fields = text::splitOn(line, ':');
        std::string rebuilt;
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) rebuilt += ':';
            rebuilt += i == 1 ? hash : fields[i];
        }
        return rebuilt;
    }
    return fmt::format("{}:{}::::", address, hash);
}

Error mailboxNotFound() {
    return Error("mailbox not found in dovecot users file", ErrorCode::notFound);
}

Result<std::string> readDovecotHash(std::string_view address, const std::string& usersFile) {
    auto text = fs::readFile(usersFile);
    if (!text) {
        if (errorIs(text.error(), ErrorCode::notFound)) return std::unexpected(mailboxNotFound());
        return std::unexpected(text.error());
    }
    for (std::string_view line : mailFileLines(*text)) {
        if (!isLineOf(line, address)) continue;
        std::string_view rest = line.substr(address.size() + 1);
        // Without a second colon find returns npos, and substr then takes the whole rest.
        return std::string(rest.substr(0, rest.find(':')));
    }
    return std::unexpected(mailboxNotFound());
}

}  // namespace tamrel::mail
