#pragma once

#include <stop_token>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::databases {

// The databases and accounts that belong to the servers themselves, never to a customer. The
// routes refuse to create, change, drop or load them: a password on root@localhost ends root's
// socket login and with it the agent's way into MariaDB, and a dropped mysql database takes the
// grant tables along.

// The MariaDB server's own databases and those of its tools, compared without regard to case:
// information_schema, mysql, performance_schema, sys, phpmyadmin, mariadb.
bool isSystemMariaDBDatabase(std::string_view name);

// Whether the MariaDB account name is one the agent does not manage: root, mysql or mariadb.sys
// (without regard to case), a name of the temporary phpMyAdmin form ("pma_" and 16 lower-case hex
// digits: the sign-on routes make those accounts and a restart drops them), a dump loading
// account's name ("tamrel_load_…"), or a name of which any account holds global privileges
// beyond USAGE. Fails when the server cannot be asked.
Result<bool> isUnmanagedMariaDBAccount(std::string_view user);

// Whether user@localhost holds a grant on the database itself (stored with its wildcards
// escaped or, as older grants are, as it stands).
Result<bool> accountHasGrantOn(std::string_view user, std::string_view database);

// The cluster's own databases, without regard to case: postgres, template0, template1.
bool isSystemPGDatabase(std::string_view name);

// Whether the role is a superuser (any letter case of a superuser's name counts, and postgres
// always). Fails with "invalid role name" when `role` does not match dbNamePattern, and when
// the cluster cannot be asked.
Result<bool> isPGSuperuserRole(std::stop_token stop, std::string_view role);

}  // namespace tamrel::databases
