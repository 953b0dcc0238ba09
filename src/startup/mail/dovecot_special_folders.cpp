/*
 * Keeps one Dovecot drop-in equal to a fixed text. The comparison comes first, so an unchanged
 * file causes no Dovecot change and no reload.
 */
#include "startup/mail/dovecot_special_folders.hpp"

#include <sys/stat.h>

#include "core/dovecot/dovecot_change.hpp"
#include "core/dovecot/dovecot_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "mail/storage_paths.hpp"

namespace tamrel::startup {

void ensureDovecotSpecialFolders() {
    struct stat st {};
    // Without Dovecot's configuration directory there is nothing to set up.
    if (::stat(mail::dovecotConfDir, &st) != 0) return;
    // A missing or unreadable file compares as empty and goes on to be written.
    if (fs::readFile(dovecot::specialFoldersConf()).value_or("") == dovecotSpecialFoldersText)
        return;
    // The write happens inside the callback so that the transaction can put the old file back if
    // Dovecot refuses the new one.
    auto applied = dovecot::applyChange("special-folders", [] {
        return fs::writeFile(dovecot::specialFoldersConf(), dovecotSpecialFoldersText,
                             {.mode = 0644, .keepExisting = true});
    });
    if (!applied) {
        logWarn("ensureDovecotSpecialFolders: apply failed", {{"error", applied.error()}});
        return;
    }
    logInfo("ensureDovecotSpecialFolders: special folders auto-subscribe + conn cap applied");
}

}  // namespace tamrel::startup
