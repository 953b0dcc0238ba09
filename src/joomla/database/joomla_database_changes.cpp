#include "joomla/database/joomla_database_changes.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/exec/customer_run.hpp"
#include "core/log/log.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "joomla/site/joomla_config.hpp"
#include "joomla/site/joomla_db.hpp"

namespace tamrel::joomla {

namespace {

// `name` as an identifier: in backticks, a backtick inside doubled.
std::string backticked(std::string_view name) {
    std::string out = "`";
    for (char c : name) {
        if (c == '`') out.push_back('`');
        out.push_back(c);
    }
    return out + "`";
}

// Reads the SQL file piece by piece for the client's standard input.
class SqlFileInput {
  public:
    explicit SqlFileInput(int fd) : fd_(fd) {}
    Result<std::string_view> next() {
        for (;;) {
            ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
            if (n >= 0) return std::string_view(buffer_, static_cast<size_t>(n));
            if (errno != EINTR) return fail(fmt::format("read SQL file: {}", std::strerror(errno)));
        }
    }

  private:
    int fd_;
    char buffer_[64 << 10];
};

}  // namespace

Outcome<JoomlaOptimization> optimizeJoomlaDatabase(const JoomlaSite& site) {
    auto config = joomlaConfigOrRefusal(site);
    if (!config) return std::unexpected(config.error());
    if (config->db().empty()) {
        return refuse(500, "db name not found in config",
                      "Datenbankname nicht in Configuration gefunden");
    }
    auto listed = mysqlExec(*config, "SHOW TABLES FROM " + backticked(config->db()));
    if (!listed) {
        return refuse(500, listed.error().text(), "Tabellen konnten nicht gelesen werden");
    }
    std::string tables;
    JoomlaOptimization done;
    for (std::string_view line : text::splitOn(*listed, '\n')) {
        line = text::trimSpace(line);
        if (line.empty()) continue;
        if (done.tablesOptimized++ > 0) tables += ", ";
        tables += backticked(config->db()) + "." + backticked(line);
    }
    if (done.tablesOptimized == 0) return done;
    auto optimized = mysqlExec(*config, "OPTIMIZE TABLE " + tables);
    if (!optimized) {
        return refuse(500, optimized.error().text(), "DB-Optimierung fehlgeschlagen");
    }
    done.output = std::move(*optimized);
    logInfo("joomla db optimized", {{"path", site.dir}, {"tables", done.tablesOptimized}});
    return done;
}

Outcome<void> importJoomlaDatabase(const JoomlaSite& site, const std::string& sqlPath,
                                   std::stop_token stop) {
    // Only the customer's own regular file, opened beneath the home: a path elsewhere, or
    // through a link, is answered like a missing one.
    auto file = openCustomerRegularFile(site, sqlPath);
    if (!file) return refuse(400, "SQL file not found", "SQL-Datei nicht gefunden");
    auto config = joomlaConfigOrRefusal(site);
    if (!config) return std::unexpected(config.error());
    if (config->db().empty()) {
        return refuse(500, "db name not found", "Datenbankname nicht gefunden");
    }
    auto db = JoomlaDB::open(*config);
    if (!db) {
        return refuse(500, fmt::format("import: {}: ", db.error().text()),
                      "DB-Import fehlgeschlagen");
    }
    // The file is the customer's text: it runs as the installation's own account, and
    // --sandbox keeps the client's own commands (shell escapes, file reads) off.
    SqlFileInput input(file->get());
    auto ran = exec::runChecked(db->argv("mysql", {"--binary-mode", "--sandbox", config->db()}),
                                {.inputSource = [&] { return input.next(); },
                                 .capture = exec::Capture::combined,
                                 .stop = stop});
    if (!ran.ok() || ran.result.inputError) {
        // A start failure first, then input that could not be read, then the client's own exit.
        Error why = !ran.started            ? *ran.failure
                    : ran.result.inputError ? *ran.result.inputError
                                            : *ran.failure;
        logWarn("joomla db import failed", {{"path", site.dir}, {"error", why}});
        return refuse(500, fmt::format("import: {}: {}", why.text(), ran.result.out),
                      "DB-Import fehlgeschlagen");
    }
    // Removed with the customer's rights: only what the customer may remove goes.
    (void)exec::runAsCustomer({.user = site.user}, {"rm", "-f", "--", sqlPath});
    logInfo("joomla db imported", {{"path", site.dir}, {"db", config->db()}});
    return {};
}

}  // namespace tamrel::joomla
