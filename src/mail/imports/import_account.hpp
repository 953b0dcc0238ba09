#pragma once

namespace tamrel::mail {

// The account the import's copy program runs as (host::ensureSystemAccount): never root, never a
// customer and never vmail (the leading underscore keeps the name outside the customer user-name
// pattern). The program talks to a server the request names and is a script fetched from the
// network; with this account's rights it reads nothing of the host's but the two password files
// it is handed.
inline constexpr const char* importAccountName = "_tamrel-imap";

}  // namespace tamrel::mail
