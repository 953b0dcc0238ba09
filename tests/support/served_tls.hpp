#pragma once

// What this host's nginx serves over HTTPS on 127.0.0.1:443, asked the way a client asks.

#include <string>

#include "support/host_tools.hpp"

namespace tamrel::test {

// The body of https://`host``path` fetched from 127.0.0.1:443 (no certificate check), followed by
// a space and the status code.
inline std::string fetchHttps(const std::string& host, const std::string& path) {
    return runShell("curl -sk --resolve " + host + ":443:127.0.0.1 -w ' %{http_code}' https://" +
                    host + path)
        .output;
}

// The SHA-256 fingerprint line of the certificate 127.0.0.1:443 presents for the name `host`.
inline std::string servedFingerprint(const std::string& host) {
    return runShell("echo | openssl s_client -connect 127.0.0.1:443 -servername " + host +
                    " 2>/dev/null | openssl x509 -noout -fingerprint -sha256")
        .output;
}

// The SHA-256 fingerprint line of the certificate in `file`, as servedFingerprint prints it.
inline std::string fingerprintOf(const std::string& file) {
    return runShell("openssl x509 -noout -fingerprint -sha256 -in " + file).output;
}

}  // namespace tamrel::test
