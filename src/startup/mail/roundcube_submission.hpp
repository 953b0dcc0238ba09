#pragma once

namespace tamrel::startup {

// Makes Roundcube submit through the local submission port with STARTTLS: the "tls://" prefix on
// a plain "localhost:587" and the connection options line. The candidate passes "php -l" before
// the configuration itself is touched, which keeps its mode and owner (root:www-data 0640).
void ensureRoundcubeSMTPConfig();

}  // namespace tamrel::startup
