/*
 * Builds a one-time back-office login link from what the shop's own directory and database say.
 * issuePSLoginLink reads the database name and table prefix from parameters.php, checks what it
 * found, looks up an administrator and fills the script template with a new token, an expiry time
 * and the employee's id. The file goes into the back-office directory through a directory handle,
 * which then passes to the removal list so that an unopened script does not stay.
 */
#include "prestashop/login/ps_login_link.hpp"

#include <fcntl.h>

#include <charconv>
#include <ctime>

#include <fmt/format.h>

#include "core/fs/owner_mode.hpp"
#include "core/fs/write_beneath.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/random_hex.hpp"
#include "core/text/replace_all.hpp"
#include "core/text/trim_space.hpp"
#include "prestashop/login/ps_login_script.hpp"
#include "prestashop/ps_handler.hpp"
#include "prestashop/shop/ps_database.hpp"

namespace tamrel::prestashop {

namespace {

// In seconds, ten fewer than psLoginScriptLifetime (130), so the token runs out before the removal
// list takes the file away.
constexpr std::time_t psLoginTokenLifetime = 120;

// The decimal integer the output begins with; 0 when it begins with none.
std::int64_t leadingEmployeeId(std::string_view output) {
    std::int64_t id = 0;
    // Without leading digits, or when the number overflows, from_chars leaves `id` at 0, which the
    // caller refuses. Text after the digits is ignored: "7 x" gives 7.
    std::from_chars(output.data(), output.data() + output.size(), id);
    return id;
}

}  // namespace

std::string psLoginScript(std::string_view token, std::time_t expires, std::int64_t employeeId) {
    // The replacements run one after another over the whole text, so no value may contain a later
    // placeholder; the hex token and the decimal numbers cannot.
    std::string script = text::replaceAll(std::string(psLoginScriptText), "@TOKEN@", token);
    script = text::replaceAll(std::move(script), "@EXPIRES@", std::to_string(expires));
    return text::replaceAll(std::move(script), "@EMPLOYEE@", std::to_string(employeeId));
}

Outcome<PSLoginLink> issuePSLoginLink(const ShopTree& tree, const host::UserAccount& account,
                                      PSLoginScriptRemovals& removals) {
    auto parameters = tree.readText("app/config/parameters.php");
    if (!parameters) {
        return refuse(500, "read " + tree.dir + "/app/config/parameters.php failed",
                      "parameters.php nicht lesbar");
    }
    const std::string database = firstMatch(*parameters, R"('database_name'\s*=>\s*'([^']+)')");
    std::string prefix = firstMatch(*parameters, R"('database_prefix'\s*=>\s*'([^']+)')");
    if (prefix.empty()) prefix = "ps_";
    if (!database.empty() && !patterns::matches(patterns::dbNamePattern(), database)) {
        return refuse(500, "invalid_db_name", "Ungültiger Datenbankname in parameters.php");
    }
    // The prefix becomes part of the query text between backticks, not a bound value, so it must
    // pass the pattern before the query is formatted. "ps_" gives the table `ps_employee`.
    if (!patterns::matches(patterns::dbNamePattern(), prefix)) {
        return refuse(500, "invalid_db_prefix", "Ungültiges Tabellen-Präfix in parameters.php");
    }
    const std::string adminFolder = psAdminFolder(tree, false);
    if (adminFolder.empty()) {
        return refuse(500, "admin_folder_missing", "Admin-Verzeichnis nicht gefunden");
    }

    // Read with the shop's own account: a parameters.php naming another customer's database
    // gets nothing from it.
    auto rows = queryShopDatabase(
        tree, database,
        fmt::format("SELECT id_employee FROM `{}employee` WHERE id_profile=1 AND active=1 ORDER "
                    "BY id_employee ASC LIMIT 1",
                    prefix));
    if (!rows) return refuse(500, rows.error().text(), "DB-Abfrage fehlgeschlagen");
    std::string_view firstRow = text::trimSpace(*rows);
    if (firstRow.empty()) return refuse(500, "no_employee", "Kein Admin-Mitarbeiter gefunden");
    const std::int64_t employeeId = leadingEmployeeId(firstRow);
    if (employeeId <= 0) return refuse(500, "invalid_employee", "Ungültige Mitarbeiter-ID");

    const std::string token = text::randomHex(32);
    const std::time_t expires = std::time(nullptr) + psLoginTokenLifetime;
    // Part of the token goes into the name so that links issued shortly after one another get
    // separate files.
    const std::string scriptName = "vx_autologin_" + token.substr(0, 12) + ".php";
    const std::string adminPath = tree.dir + "/" + adminFolder;
    // Written through handles opened without following links, owned by the customer from the
    // start: the back-office directory is the customer's to swap for a link.
    auto shopDir = fs::openPathBeneath(tree.home, tree.dir, O_PATH | O_DIRECTORY);
    // A failed open travels on as an error from shopDir through adminDir into `written`, so the
    // one check below covers both opens and the write.
    auto adminDir = shopDir ? fs::openDirAt(shopDir->get(), adminFolder, tree.dir)
                            : Result<fs::UniqueFd>(std::unexpected(shopDir.error()));
    Result<void> written =
        adminDir ? fs::writeFileAt(
                       adminDir->get(), scriptName, psLoginScript(token, expires, employeeId),
                       {.mode = 0644, .owner = fs::Ownership{account.uid, account.gid}}, adminPath)
                 : Result<void>(std::unexpected(adminDir.error()));
    if (!written) {
        return refuse(500, written.error().text(),
                      "Auto-Login-Datei konnte nicht geschrieben werden");
    }
    // Reached only after a successful write, which also means adminDir holds a handle. The list
    // takes that handle over, so adminDir must not be used after this line.
    removals.add(std::move(*adminDir), scriptName, adminPath + "/" + scriptName);

    logInfo("prestashop autologin script created",
            {{"user", account.name}, {"path", tree.dir}, {"employee_id", employeeId}});
    return PSLoginLink{.adminPath = adminFolder + "/" + scriptName + "?token=" + token};
}

}  // namespace tamrel::prestashop
