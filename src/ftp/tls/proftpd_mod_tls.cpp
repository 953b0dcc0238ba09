/*
 * Enables mod_tls in ProFTPD's module list and restarts a running ProFTPD so that it takes effect.
 * withModTLSLoaded computes the new text, loadProftpdModTLS writes it under ProFTPD's
 * configuration test, and ensureProftpdModTLSLoaded goes on to the restart only when a changed
 * list was kept.
 */
#include "ftp/tls/proftpd_mod_tls.hpp"

#include <sys/stat.h>

#include <re2/re2.h>

#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/proftpd/proftpd_paths.hpp"
#include "core/proftpd/proftpd_transaction.hpp"
#include "core/systemd/systemctl.hpp"

namespace tamrel::ftp {

namespace {

constexpr std::string_view loadLine = "LoadModule mod_tls.c";

// (?m) lets ^ match at each line's start; \s* admits indentation but no "#", so a commented line
// does not count as loaded.
const RE2& loadedPattern() {
    static const RE2 re(R"((?m)^\s*LoadModule\s+mod_tls\.c)");
    return re;
}

const RE2& commentedPattern() {
    static const RE2 re(R"((?m)^\s*#\s*LoadModule\s+mod_tls\.c.*$)");
    return re;
}

Result<void> writeModules(std::string_view content) {
    return fs::writeFile(proftpd::modulesConf(), content,
                         {.mode = 0644, .keepExisting = true, .placement = fs::Placement::aside});
}

}  // namespace

std::optional<std::string> withModTLSLoaded(std::string_view modules) {
    // Tested first: a list with both a plain and a commented load line would otherwise get a
    // second plain one.
    if (RE2::PartialMatch(modules, loadedPattern())) return std::nullopt;
    std::string changed(modules);
    if (RE2::GlobalReplace(&changed, commentedPattern(), loadLine) > 0) return changed;
    // Without this line feed a last line "LoadModule a.c" would become "LoadModule a.cLoadModule
    // mod_tls.c".
    if (!changed.ends_with('\n')) changed += '\n';
    changed += loadLine;
    changed += '\n';
    return changed;
}

bool loadProftpdModTLS() {
    struct stat st {};
    if (::stat(proftpdModTLSPath, &st) != 0) return false;
    auto before = fs::readFile(proftpd::modulesConf());
    if (!before) return false;
    auto changed = withModTLSLoaded(*before);
    if (!changed) return false;
    auto applied =
        applyProftpdChange({proftpd::modulesConf()}, [&] { return writeModules(*changed); });
    if (!applied) {
        const ServiceRefusal& refusal = applied.error();
        if (refusal.step == ServiceRefusal::Step::check) {
            logWarn("ensureProftpdModTLSLoaded: config test failed, reverting",
                    {{"output", refusal.said}, {"error", refusal.error}});
        } else {
            // Also reached when the old list could not be captured, not only when the write
            // failed.
            logWarn("ensureProftpdModTLSLoaded: write modules.conf failed",
                    {{"error", refusal.error}});
        }
        return false;
    }
    return true;
}

void ensureProftpdModTLSLoaded() {
    if (!loadProftpdModTLS()) return;
    // A stopped ProFTPD is not started here; it reads the list at its next start.
    if (systemd::isActiveOrReloading("proftpd")) {
        if (auto restarted = systemd::restart("proftpd").check(); !restarted) {
            logWarn("ensureProftpdModTLSLoaded: proftpd restart failed",
                    {{"error", restarted.error()}});
            return;
        }
    }
    logInfo("ensureProftpdModTLSLoaded: enabled mod_tls (FTPS) and restarted ProFTPD");
}

}  // namespace tamrel::ftp
