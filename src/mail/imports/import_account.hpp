#pragma once

namespace tamrel::mail {

// The copy program of an import runs as an account made for its run alone (host::RunAccount),
// named by this prefix: never root, never a customer and never vmail (the leading underscore keeps
// the name outside the customer user-name pattern), and never the account of another run, which
// could otherwise read the run's password files. The program talks to a server the request names
// and is a script fetched from the network; with this account's rights it reads nothing of the
// host's but the two password files in the run's own directory.
inline constexpr const char* importAccountPrefix = "_tamrel-imap-";

}  // namespace tamrel::mail
