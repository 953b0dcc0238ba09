#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamrel::mail {

// conf.d/20-lmtp.conf with every auth_username_format setting of Dovecot 2.4's form
// ("%{…}", commented lines and the older "%Lu" syntax left alone) turned into
// "auth_username_format = %{user | lower}", indentation and the rest of the line kept; nothing
// when no such setting is there or all already read so.
std::optional<std::string> withLowerUsernameFormat(std::string_view text);

// Makes Dovecot's LMTP look mail users up by their full address in lower case, as the user file
// is keyed: rewrites conf.d/20-lmtp.conf (withLowerUsernameFormat) under the Dovecot
// configuration lock, then reloads Dovecot. Does nothing when the file cannot be read or needs no
// change; failures are logged.
void ensureLMTPUsernameFormat();

// The rewrite of ensureLMTPUsernameFormat, for the change of a caller that runs under the Dovecot
// configuration lock and restarts Dovecot itself. True when the file was written.
bool writeLMTPUsernameFormat();

// The line ensureLMTPUsernameFormat logs once Dovecot has the new setting.
void logLMTPUsernameFormatSet();

}  // namespace tamrel::mail
