/*
 * Sets limits on connections, queries per hour and statement time for one database account, on
 * PostgreSQL or MariaDB. The handler binds the request, checks the name and raises negative
 * numbers to 0 before it picks the engine; the two setters rely on that and do not check again.
 * Each setter then refuses the accounts it must not touch, runs its statement and writes the
 * answer itself.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "core/http/context.hpp"
#include "core/mariadb/mysql_client.hpp"
#include "core/patterns/patterns.hpp"
#include "databases/accounts/grant_rules.hpp"
#include "databases/database_handler.hpp"
#include "databases/postgres.hpp"
#include "databases/refusals.hpp"

namespace tamrel::databases {

namespace {

// A number left out keeps its default of 0, which stands for no limit of the account's own. Such a
// request therefore lifts that limit and does not leave the earlier one in place.
struct SetDBUserLimitsRequest {
    std::string engine;
    std::string username;
    std::string host;
    std::int64_t maxConnections = 0;
    std::int64_t maxQueriesPerHour = 0;
    std::int64_t statementTimeoutMs = 0;

    static constexpr auto fields() {
        using R = SetDBUserLimitsRequest;
        return std::tuple{field("engine", &R::engine), requiredField("username", &R::username),
                          field("host", &R::host),
                          // below 0 reads as 0; above, what the servers' own limits hold
                          field("max_connections", &R::maxConnections).atMost(4294967295.0),
                          field("max_queries_per_hour", &R::maxQueriesPerHour).atMost(4294967295.0),
                          field("statement_timeout_ms", &R::statementTimeoutMs).atMost(2147483647)};
    }
};

void setPGLimits(http::Context& ctx, const SetDBUserLimitsRequest& req) {
    constexpr std::string_view failed = "PG-Limit konnte nicht gesetzt werden";
    // A statement time-out on a superuser would cut the agent's own runs as postgres, and a
    // connection limit could shut the agent out.
    if (refusePGSuperuser(ctx, req.username, failed)) return;
    // PostgreSQL reads a connection limit of 0 as no connections at all and -1 as unlimited, so 0
    // has to be translated; 5 stays "5". The time-out needs no such step, since statement_timeout
    // takes 0 as off and a bare number as milliseconds.
    std::string connections = req.maxConnections == 0 ? "-1" : std::to_string(req.maxConnections);
    std::string timeout = std::to_string(req.statementTimeoutMs);
    // The name passed dbNamePattern, which admits no double quote.
    std::string script = fmt::format(
        "ALTER ROLE \"{0}\" CONNECTION LIMIT {1};\nALTER ROLE \"{0}\" SET statement_timeout = "
        "{2};\n",
        req.username, connections, timeout);
    if (auto set = runPGSuperuser(ctx.stopToken(), "", script); !set) {
        return ctx.envelope(500, nullptr, set.error().text(), failed);
    }
    ctx.envelope(200, nullptr, nullptr, "DB-Limit gesetzt");
}

void setMariaDBLimits(http::Context& ctx, const SetDBUserLimitsRequest& req) {
    constexpr std::string_view failed = "MySQL-Limit konnte nicht gesetzt werden";
    // In MariaDB user and host together name the account, so the host matters here, while a
    // PostgreSQL role has none.
    std::string host = req.host.empty() ? "localhost" : req.host;
    if (!isValidHost(host)) return ctx.envelope(400, nullptr, "invalid host", "Ungültiger Host");
    if (refuseUnmanagedMariaDBAccount(ctx, req.username, failed)) return;
    // USAGE adds no privilege; the statement serves only to carry the two resource limits.
    auto set = mariadb::runMySQLArg(fmt::format(
        "GRANT USAGE ON *.* TO '{}'@'{}' WITH MAX_USER_CONNECTIONS {} MAX_QUERIES_PER_HOUR {}",
        mariadb::escapeSQLString(req.username), mariadb::escapeSQLString(host), req.maxConnections,
        req.maxQueriesPerHour));
    // Only this statement decides the answer. GRANT takes effect without a flush, so the result of
    // the one that follows is dropped.
    if (!set) return ctx.envelope(500, nullptr, set.error().text(), failed);
    (void)mariadb::runMySQLArg("FLUSH PRIVILEGES");
    ctx.envelope(200, nullptr, nullptr, "DB-Limit gesetzt");
}

}  // namespace

void DatabaseHandler::SetDBUserLimits(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<SetDBUserLimitsRequest>("Ungültige Anfrage");
    if (!req) return;
    if (!patterns::matches(patterns::dbNamePattern(), req->username)) {
        return ctx.envelope(400, nullptr, "invalid username", "Ungültiger Benutzername");
    }
    // This has to happen before the engine is chosen: -7 becomes 0 here and then "-1" in
    // setPGLimits, whereas unclamped it would go into the SQL as it is.
    for (std::int64_t* limit :
         {&req->maxConnections, &req->maxQueriesPerHour, &req->statementTimeoutMs}) {
        *limit = std::max<std::int64_t>(*limit, 0);
    }
    // Any other engine text, the empty one included, is handled as MariaDB.
    if (req->engine == "postgres") return setPGLimits(ctx, *req);
    setMariaDBLimits(ctx, *req);
}

}  // namespace tamrel::databases
