#pragma once

#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "ftp/tls/ftp_tls.hpp"

namespace tamrel::ftp {

struct FTPTLSRequest {
    std::string certPath;
    std::string keyPath;

    static constexpr auto fields() {
        using R = FTPTLSRequest;
        return std::tuple{requiredField("cert_path", &R::certPath).path(),
                          requiredField("key_path", &R::keyPath).path()};
    }
};

// Where the TLS snippet goes.
struct FTPTLSFiles {
    std::string confDir = proftpd::confDir();
    std::string snippet = ftpTLSSnippetPath;
};

// Writes the TLS snippet for the request's certificate and key (both paths must have passed
// validFTPTLSPath) once ProFTPD's own test accepts it, putting the previous snippet back when it
// does not, then reloads ProFTPD. Refusals: the pair (400, checkFTPTLSPair's texts); the
// configuration directory (500 "Konfigurationsverzeichnis konnte nicht erstellt werden"); a
// refused test (500 "ProFTPD-Konfigurationstest fehlgeschlagen"); the write (500
// "TLS-Configuration konnte nicht geschrieben werden"); the reload, which leaves the new snippet
// in place (500 "ProFTPD konnte nicht neu geladen werden").
Outcome<> applyFTPTLS(const FTPTLSRequest& request, const FTPTLSFiles& files = {});

}  // namespace tamrel::ftp
