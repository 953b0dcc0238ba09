#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "mail/mail_paths.hpp"

namespace tamrel::mail {

// The groupware's user table, sogo_users in the PostgreSQL database "sogo", kept in step with
// Dovecot's user file: a row's password is the very hash of the mailbox's user line, copied,
// never derived anew. Values reach the statements as single-quoted literals with their quotes
// doubled; the statements run as the cluster's superuser with the request's stop token.

// The hash of `address`'s line in the user file, or "" when there is none (or no readable file).
std::string dovecotUserHash(std::string_view address,
                            const std::string& usersFile = dovecotUsersFile);

// `value` as a single-quoted SQL literal with every single quote doubled: the one way a value
// reaches the groupware database's statements.
std::string sogoSQLLiteral(std::string_view value);

// The upsert and delete statements of one row.
std::string sogoUserUpsertSQL(std::string_view address, std::string_view hash);
std::string sogoUserDeleteSQL(std::string_view address);

// Inserts the row of `address`, or updates its password and mail columns. Fails with "no Dovecot
// user found for <address>" before any statement when the mailbox has no hash.
Result<void> syncSOGoUser(std::stop_token stop, std::string_view address);

// Deletes the row; a missing row is no error.
Result<void> removeSOGoUser(std::stop_token stop, std::string_view address);

std::string sogoUserExistsSQL(std::string_view address);

// Whether the groupware is installed: "sogo-tool" is on the search path.
bool isSOGoInstalled();

// With the groupware installed, copies the current hash into an existing row; silent.
void resyncSOGoUserIfPresent(std::stop_token stop, std::string_view address);

// With the groupware installed, upserts the row; a failure is logged.
void ensureSOGoUserIfInstalled(std::stop_token stop, std::string_view address);

// Whether `address` has a row in the groupware's user table: false without the groupware (no
// query is run) and on any failure. The query runs with a deadline, since public routes ask.
bool mailboxHasGroupware(std::string_view address);

}  // namespace tamrel::mail
