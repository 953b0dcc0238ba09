#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel {

// What the HTTP server allows at once. Numbers from the environment must be whole and positive.
struct HttpLimits {
    std::size_t workers = 64;                   // AGENT_HTTP_WORKERS: handlers running at once
    std::size_t queue = 1024;                   // AGENT_HTTP_QUEUE: requests waiting for a worker
    std::size_t maxConnections = 16384;         // AGENT_MAX_CONNECTIONS
    std::size_t maxConnectionsPerAddress = 64;  // AGENT_MAX_CONNECTIONS_PER_IP: a panel's need
    std::size_t maxJsonBody = 32 << 20;         // AGENT_MAX_JSON_BODY, in bytes

    bool operator==(const HttpLimits&) const = default;
};

// How far a site import may go: the content of the archive's files together, one file's content
// (the ZIP archives of a site migration), and its time.
struct SiteImportLimits {
    std::size_t maxBytes = std::size_t{20} << 30;     // SITE_IMPORT_MAX_BYTES
    std::size_t maxFileBytes = std::size_t{2} << 30;  // SITE_IMPORT_MAX_FILE_BYTES
    std::size_t timeoutSeconds = 3600;                // SITE_IMPORT_TIMEOUT_SECONDS

    bool operator==(const SiteImportLimits&) const = default;
};

// The agent's configuration, read once from the environment by loadConfig and then shared
// read-only. Every field but panelHost holds the variable's text as it stands.
struct Config {
    std::string agentPort;
    std::string agentBindAddr;
    std::string agentToken;
    std::string nginxConfigDir;
    std::string nginxReloadCmd;
    std::string phpfpmConfigDir;
    std::string webRoot;
    std::string appEnv;
    std::string pdnsApiUrl;
    std::string pdnsApiKey;
    std::string mariadbRootPass;
    std::string backupLocalPath;
    // The restic password of the repositories the backup target test opens or creates; one
    // operator may give each server its own.
    std::string backupTestRepoPassword;
    std::string serverRoles;
    std::string webserver;
    bool panelHost = false;
    std::string panelConfigPath;
    // The origin the managed Node.js runtimes come from: it serves /dist/index.json and the
    // release directories /dist/<version>/ with their archives and digest lists.
    std::string nodeReleaseUrl;
    // The origin of the gVisor releases: it serves /gvisor/releases/release/latest/x86_64/runsc
    // and, beside it, the file named by gvisorDigestFile that holds runsc's published digest
    // (SHA-256 or SHA-512 in hex).
    std::string gvisorReleaseUrl;
    std::string gvisorDigestFile;
    // The origin of the image scanner's installer (/anchore/grype/main/install.sh) and the
    // SHA-256 digest the installer must have before it runs; empty: the scanner is not installed.
    std::string grypeInstallUrl;
    std::string grypeInstallerSha256;
    // The malware scanner's moving release, installed on demand: the origin that serves
    // /downloads/maldetect-current.tar.gz over HTTPS, and a SHA-256 digest the archive must have
    // in addition; empty: the verified HTTPS origin alone vouches for it.
    std::string maldetReleaseUrl;
    std::string maldetSha256;
    // The same for the extended signature feeds' script: the origin that serves
    // /extremeshok/clamav-unofficial-sigs/archive/refs/heads/master.tar.gz, and an optional
    // SHA-256 digest of that archive.
    std::string clamavSigsReleaseUrl;
    std::string clamavSigsSha256;
    // Where the ionCube loader archive of the PHP branches comes from: the origin that serves
    // /loader_downloads/ioncube_loaders_lin_x86-64.tar.gz over HTTPS, and an optional SHA-256
    // digest the archive must have in addition.
    std::string ionCubeDownloadUrl;
    std::string ionCubeSha256;
    // The password word of the mail gateway's Dovecot proxy map (letters and digits); empty: a
    // random word made once for this server and kept in a root-only file.
    std::string mailProxyPassword;
    // Where Joomla comes from: the origin answering the latest-version lookup
    // (/api/v1/latest/cms), and the origin of the release packages
    // (/joomla/joomla-cms/releases/download/<version>/Joomla_<version>-Stable-Full_Package.zip),
    // which serves each package's SHA-256 digest beside it (the package's URL with ".sha256").
    std::string joomlaLatestUrl;
    std::string joomlaReleaseUrl;
    // The base URL of the maker's Debian package repository of the panel and agent packages: it
    // serves its signing key at "/repository.key" and publishes the channels "stable" and
    // "testing" as components; its host name is the "site" unattended-upgrades matches.
    std::string panelRepositoryURL;
    // The host of the external multi-version PHP repository (its packages under "/php/"), which
    // is also the Origin its releases carry.
    std::string phpRepositoryHost;
    // The origin of the PrestaShop release archives
    // (/PrestaShop/PrestaShop/releases/download/<version>/prestashop_<version>.zip), which serves
    // each archive's SHA-256 digest beside it (the archive's URL with ".sha256").
    std::string prestashopReleaseUrl;
    // Where the IMAP copy script comes from when the host has none: the origin serving the
    // pinned revision's raw file, and its SHA-256 digest; empty: the digest pinned in the agent.
    std::string imapsyncOrigin;
    std::string imapsyncSha256;
    // The PEM public key file (Ed25519 or ECDSA) an agent update's detached signature must verify
    // against; empty: updates are taken unsigned, with a warning each time.
    std::string updateSigningKey;
    // The expected fingerprints of the APT signing keys the agent fetches, as "name=FINGERPRINT"
    // words (the vendor repository names, "php", "panel"); a fetched key of a named repository
    // must have one of its fingerprints. Empty: a key is taken as fetched the first time and kept.
    std::string aptKeyFingerprints;

    // The package hosts of the vendors whose Debian repositories every start keeps configured
    // (host names, a port allowed): each serves the vendor's signing key and its repository.
    // MariaDB's key comes from the project's web host, its packages from its package host.
    struct UpstreamHosts {
        std::string rspamd;
        std::string powerdns;
        std::string mariadbKey;
        std::string mariadb;
        std::string dovecot;
        std::string nginx;
        bool operator==(const UpstreamHosts&) const = default;
    } upstream;

    // Limits of the HTTP server; each has a variable of its own and a default.
    HttpLimits http;
    SiteImportLimits siteImport;

    Result<void> validate() const;
    bool operator==(const Config&) const = default;

    // True when the role is listed in serverRoles or "standalone" is.
    bool hasRole(std::string_view role) const;

    bool isProduction() const { return appEnv == "production"; }

    // phpfpmConfigDir with every "{version}" replaced by `version`.
    std::string phpfpmPoolDir(std::string_view version) const;
};

// Reads the variables; a variable that is set, even to the empty text, overrides its default.
Result<Config> loadConfig();

// The role texts of a comma-separated roles text; no role at all means "standalone".
std::vector<std::string> splitRoles(std::string_view roles);

// The names of the environment variables the agent's settings are read from (config::settingNames).
// Commands run as a customer get none of them.
std::span<const std::string_view> configVariableNames();

}  // namespace tamrel
