/*
 * Answers the request to pull a database from another server over SSH. The handler checks the
 * names first, then settles on a key or a password, and only then calls importDatabaseViaSSH,
 * which relies on these checks having passed. Each failed check answers and returns at once, so
 * nothing has been started by then.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/base64.hpp"
#include "databases/database_handler.hpp"
#include "databases/import_ssh/ssh_dump_command.hpp"
#include "databases/import_ssh/ssh_import.hpp"
#include "databases/refusals.hpp"
#include "databases/system_names.hpp"

namespace tamrel::databases {

namespace {

struct ImportSSHRequest {
    std::string dbName;
    std::string sourceHost;
    std::int64_t sourcePort = 0;
    std::string sourceUser;
    std::string sshPassword;
    std::string sshKeyB64;

    // Maps JSON names to members. The port and both logins are optional here, because the handler
    // picks the default port and checks that at least one login was given.
    static constexpr auto fields() {
        using R = ImportSSHRequest;
        return std::tuple{requiredField("db_name", &R::dbName),
                          requiredField("source_host", &R::sourceHost),
                          field("source_port", &R::sourcePort),
                          requiredField("source_user", &R::sourceUser),
                          field("ssh_password", &R::sshPassword).password(),
                          field("ssh_key_b64", &R::sshKeyB64)};
    }
};

}  // namespace

void DatabaseHandler::ImportDatabaseViaSSH(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<ImportSSHRequest>("Ungültige Anfrage");
    if (!req) return;
    if (!patterns::matches(patterns::dbNamePattern(), req->dbName)) {
        return ctx.envelope(400, nullptr, "invalid db_name", "Ungültiger Datenbankname");
    }
    // Loaded as root, a dump into mysql would replace the grant tables with the source's.
    if (isSystemMariaDBDatabase(req->dbName)) return answerSystemDatabase(ctx, req->dbName);
    // User and host end up as one user@host argument of ssh, so their patterns must hold before
    // the command is built.
    if (!patterns::matches(patterns::sshUserPattern(), req->sourceUser) ||
        !patterns::matches(patterns::sshHostPattern(), req->sourceHost)) {
        return ctx.envelope(400, nullptr, "invalid source", "Ungültiger Quell-Benutzer oder -Host");
    }
    // A key wins over a password when both are sent: the password is looked at only if the key
    // field is empty. An unset key later means a password login.
    std::optional<std::string> key;
    if (!req->sshKeyB64.empty()) {
        key = text::decodeBase64(req->sshKeyB64);
        if (!key) return ctx.envelope(400, nullptr, "invalid base64 for ssh_key_b64", "");
    } else if (req->sshPassword.empty()) {
        return ctx.envelope(400, nullptr, "ssh_password or ssh_key_b64 required", "");
    }
    // A request without source_port leaves it at 0, which sshPortOrDefault turns into 22.
    auto imported = importDatabaseViaSSH({.database = req->dbName,
                                          .sourceUser = req->sourceUser,
                                          .sourceHost = req->sourceHost,
                                          .sourcePort = sshPortOrDefault(req->sourcePort),
                                          .password = req->sshPassword,
                                          .privateKey = std::move(key)});
    if (!imported) return answerRefusal(ctx, imported.error());
    ctx.envelope(200, nullptr, nullptr, "Datenbank importiert");
}

}  // namespace tamrel::databases
