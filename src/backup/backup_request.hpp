/*
 * Maps the JSON keys of a backup order to struct members through one constexpr table, in which
 * this request's own entries come before the inherited ones.
 */
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "backup/repository_request.hpp"
#include "core/json/fields.hpp"

namespace tamrel::backup {

// The body of POST /api/v1/backup/run and POST /api/v1/backup/start: what to save, then the
// repository.
struct RunBackupRequest : RepositoryRequest {
    std::string Scope;
    std::vector<std::string> Usernames;
    std::vector<std::string> Databases;
    std::vector<std::string> PostgresDatabases;
    std::vector<std::string> MailDomains;
    std::vector<std::string> SSLDomains;
    std::string LinuxUsername;
    std::int64_t Retention = 0;

    static constexpr auto fields() {
        using R = RunBackupRequest;
        // Joining the base's table by call, not by repeating its entries, means a field added to
        // RepositoryRequest::fields() reaches this body without a change here. Of the entries
        // added here only scope is marked required; retention starts at 0.
        return std::tuple_cat(
            std::tuple{requiredField("scope", &R::Scope), field("usernames", &R::Usernames),
                       field("databases", &R::Databases),
                       field("postgres_databases", &R::PostgresDatabases),
                       field("mail_domains", &R::MailDomains), field("ssl_domains", &R::SSLDomains),
                       field("linux_username", &R::LinuxUsername).maxLength(32),
                       field("retention", &R::Retention)},
            RepositoryRequest::fields());
    }
};

}  // namespace tamrel::backup
