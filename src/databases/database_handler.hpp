#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::databases {

// The /api/v1/databases routes of customers' MariaDB databases (each with one account of its
// own, at localhost) and PostgreSQL databases (each owned by a login role of its own). Holds
// nothing: the servers' catalogues are the only record. Every route refuses the servers' own
// databases and accounts with 403.
struct DatabaseHandler {
    void List(http::Context& ctx) const;
    void Create(http::Context& ctx) const;
    void Delete(http::Context& ctx) const;
    void ChangePassword(http::Context& ctx) const;
    // A gzip-compressed dump, streamed while mysqldump writes it.
    void Export(http::Context& ctx) const;
    // Loads an uploaded gzip-compressed dump, decompressed while the client reads it.
    void Import(http::Context& ctx) const;
    // Loads a database of the same name from a remote server: mysqldump there over SSH (with a
    // key or a password), piped into the local client (import_ssh/).
    void ImportDatabaseViaSSH(http::Context& ctx) const;

    void CreatePG(http::Context& ctx) const;
    void DeletePG(http::Context& ctx) const;
    void ChangePG(http::Context& ctx) const;

    // Further accounts of a database, each bound to a host, with a subset of the allowed
    // privileges on that database alone (accounts/).
    void ListUsers(http::Context& ctx) const;
    void CreateUser(http::Context& ctx) const;
    void UpdateUserGrants(http::Context& ctx) const;
    void DeleteUser(http::Context& ctx) const;
    void ResetUserPassword(http::Context& ctx) const;
    // Connection and query caps of a MariaDB account, or connection and statement-time caps of
    // a PostgreSQL role.
    void SetDBUserLimits(http::Context& ctx) const;

    // phpMyAdmin single sign-on: a short-lived account on one database, and the token file the
    // sign-on page reads.
    void CreatePhpMyAdminSSOUser(http::Context& ctx) const;
    void DeletePhpMyAdminSSOUser(http::Context& ctx) const;
    void WriteSignonToken(http::Context& ctx) const;
};

}  // namespace tamrel::databases
