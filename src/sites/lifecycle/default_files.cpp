/*
 * Writes the placeholder index.html and robots.txt of a new site. createDefaultFiles builds the
 * page with welcomePage, passes both texts to the same writer, then hands the document root to the
 * customer. The caller gets no result: a file's failure ends in a warning, so one failed write
 * does not stop the other.
 */
#include "sites/lifecycle/default_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/fs/owner_mode.hpp"
#include "core/fs/write_all.hpp"
#include "core/log/log.hpp"
#include "sites/accounts/customer_user.hpp"

namespace tamrel::sites {

namespace {

constexpr std::string_view robotsText =
    "User-agent: *\n"
    "Disallow: /\n"
    "# Remove this file or update it when your site is ready.\n";

void writeDefaultFile(const std::string& dir, const char* name, std::string_view content,
                      const char* failure) {
    std::string path = dir + "/" + name;
    // The document root lies in the customer's tree: no link below the home is followed, and a
    // FIFO or device the customer put in the file's place neither blocks the open nor is
    // written to; only a regular file is truncated.
    auto fd =
        fs::openPathBeneath(fs::trustedAncestor(path), path, O_WRONLY | O_CREAT | O_NONBLOCK, 0644);
    // From here `ok` carries the first error: each later step runs only while it is still good, so
    // the warning names the step that failed first.
    Result<void> ok = fd ? Result<void>{} : std::unexpected(fd.error());
    struct stat st {};
    // The type is checked on the open descriptor, not the path, so the file checked is the one
    // truncated. The open has no O_TRUNC because this check must come first.
    if (ok && (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        ok = fail(path + ": not a regular file");
    }
    if (ok && ::ftruncate(fd->get(), 0) != 0) ok = fail("truncate " + path);
    if (ok) ok = fs::writeAll(fd->get(), content, path);
    // The mode given to the open counts only for a new file and is cut by the umask; this sets
    // 0644 on an overwritten one too.
    if (ok && ::fchmod(fd->get(), 0644) != 0) ok = fail("chmod " + path);
    if (!ok) logWarn(failure, {{"error", ok.error()}, {"path", path}});
}

}  // namespace

// fmt reads braces as placeholders, so a literal brace added to the page must be doubled; {0}
// takes the domain twice.
std::string welcomePage(const std::string& domain) {
    return fmt::format(
        R"(<!DOCTYPE html>
<html lang="de">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>{0}</title>
</head>
<body style="margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#f3f5f8;font-family:system-ui,-apple-system,'Segoe UI',Roboto,sans-serif;color:#1f2933">
<div style="background:#fff;border-radius:12px;box-shadow:0 8px 24px rgba(15,23,42,.08);padding:40px 48px;max-width:520px;width:calc(100% - 48px);text-align:center">
<h1 style="margin:0 0 16px;font-size:28px">Willkommen!</h1>
<p style="margin:0 0 12px;font-size:16px;line-height:1.5">Die Domain <strong style="color:#2563eb">{0}</strong> ist aktiv und bereit.</p>
<p style="margin:0 0 24px;font-size:15px;line-height:1.5;color:#52606d">Laden Sie Ihre Website-Dateien per FTP oder Datei-Manager hoch.</p>
<span style="display:inline-block;padding:6px 14px;border-radius:999px;background:#eef2ff;color:#3730a3;font-size:12px">Powered by tamrel Sitedesk</span>
</div>
</body>
</html>
)",
        domain);
}

void createDefaultFiles(const std::string& documentRoot, const std::string& domain,
                        const std::string& user, const AccountLookup& accounts) {
    writeDefaultFile(documentRoot, "index.html", welcomePage(domain),
                     "failed to create default index.html");
    writeDefaultFile(documentRoot, "robots.txt", robotsText, "failed to create robots.txt");
    (void)chownDir(documentRoot, user, user, accounts);
}

}  // namespace tamrel::sites
