#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::ftp {

// The /api/v1/ftp routes: customers' FTP accounts as ProFTPD virtual users in one user file
// (ftp_passwd.hpp), each running as the customer who owns its home, and FTP over TLS. Holds
// nothing; every path is fixed.
struct FTPHandler {
    void Create(http::Context& ctx) const;
    void Delete(http::Context& ctx) const;
    void ChangePassword(http::Context& ctx) const;
    // Writes the TLS snippet for the panel's certificate and key after ProFTPD's own test has
    // accepted it (the previous snippet is put back when it does not), then reloads ProFTPD.
    void ApplyTLS(http::Context& ctx) const;
};

}  // namespace tamrel::ftp
