#include "ftp/accounts/ftp_home_owner.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "core/customer/customer_paths.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/fs/clean_path.hpp"
#include "core/fs/confined_open.hpp"

namespace tamrel::ftp {

namespace {

// The part of the cleaned `path` below the customers' tree, or "" when it is not below it.
std::string belowCustomersRoot(const std::string& path) {
    std::string cleaned = fs::cleanPath(path);
    std::string prefix = std::string(customer::fixedCustomersRoot) + "/";
    if (!cleaned.starts_with(prefix)) return "";
    return cleaned.substr(prefix.size());
}

}  // namespace

FTPOwner ftpHomeOwner(const std::string& path) {
    std::string relative = belowCustomersRoot(path);
    // From the home up to the customer's directory, the first that exists answers.
    while (!relative.empty()) {
        auto fd = fs::openBeneath(customer::fixedCustomersRoot, relative, O_PATH);
        if (fd) {
            struct stat st {};
            if (::fstat(fd->get(), &st) != 0) return undeterminedFTPOwner;
            return FTPOwner{st.st_uid, st.st_gid};
        }
        if (!errorIs(fd.error(), ErrorCode::notFound)) return undeterminedFTPOwner;
        size_t slash = relative.rfind('/');
        relative = slash == std::string::npos ? "" : relative.substr(0, slash);
    }
    return undeterminedFTPOwner;
}

Result<FTPOwner> customerFTPHomeOwner(const std::string& path) {
    std::string relative = belowCustomersRoot(path);
    std::string customer = relative.substr(0, relative.find('/'));
    auto account = customer::requireManagedCustomer(customer, customer::fixedCustomersRoot);
    if (!account) return std::unexpected(account.error());
    FTPOwner owner = ftpHomeOwner(path);
    if (owner.uid != (*account)->uid) {
        return failf("home {} is owned by uid {}, not by customer {}", path, owner.uid, customer);
    }
    // The customer's own group, not the home's: the home's group is the web server's, which
    // reaches into every customer's home.
    return FTPOwner{(*account)->uid, (*account)->gid};
}

}  // namespace tamrel::ftp
