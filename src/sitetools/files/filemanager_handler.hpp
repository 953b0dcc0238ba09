#pragma once

#include <string>

namespace tamrel::http {
class Context;
}

namespace tamrel::sitetools {

// The /api/v1/filemanager routes: the panel's file manager inside one customer's home
// (WEB_ROOT/<user>). The agent does this work as root, so every route serves only customers it
// manages, confines every path to the home (resolveCustomerPath) and opens what it touches
// beneath the home without following links (core/fs openBeneath): neither a link nor a directory
// swapped for one while a request runs leads an operation out of the home.
struct FileManagerHandler {
    std::string webRoot;  // WEB_ROOT as configured

    // Single paths.
    void List(http::Context& ctx) const;
    void Read(http::Context& ctx) const;
    void Write(http::Context& ctx) const;
    void Mkdir(http::Context& ctx) const;
    void Rename(http::Context& ctx) const;
    void Delete(http::Context& ctx) const;
    void Chmod(http::Context& ctx) const;
    void Download(http::Context& ctx) const;
    void Upload(http::Context& ctx) const;
    void DiskUsage(http::Context& ctx) const;

    // Several paths and whole trees.
    void BulkDelete(http::Context& ctx) const;
    void Copy(http::Context& ctx) const;
    void Move(http::Context& ctx) const;
    void FixPermissions(http::Context& ctx) const;

    // A stray subdomain directory in /var/www/customers moved below its customer.
    void RelocateSubdomain(http::Context& ctx) const;
};

}  // namespace tamrel::sitetools
