/*
 * Holds the fixed mapping from role names to packages and services, and splits a roles text into
 * the elements that are looked up in it. Callers walk either the row of one element or, for
 * "standalone", the whole map; that expansion is theirs, as the lookup itself knows no such key.
 */
#include "roles/role_tables.hpp"

#include "core/text/trim_space.hpp"

namespace tamrel::roles {

namespace {

// The order within a row matters, as applyRoles installs in that order. A package may stand in
// several rows, for example restic in "web" and "backup", so each row is complete for a host with
// that role alone.
const RoleTable packagesByRole = {
    {"web",
     {"nginx",
      "apache2",
      "libapache2-mod-fcgid",
      "apache2-utils",
      "libfcgi-bin",
      "bindfs",
      "php-fpm",
      "php-cli",
      "php-common",
      "php-mysql",
      "php-mbstring",
      "php-xml",
      "php-curl",
      "php-zip",
      "php-gd",
      "php-intl",
      "php-bcmath",
      "php-imagick",
      "php-soap",
      "mariadb-server",
      "proftpd-basic",
      "proftpd-mod-crypto",
      "phpmyadmin",
      "adminer",
      "certbot",
      "python3-certbot-nginx",
      "goaccess",
      "restic",
      "quotatool",
      "quota",
      "git",
      "unzip",
      "nodejs",
      "python3-venv",
      "imagemagick",
      "sshpass",
      "fail2ban",
      "python3-systemd",
      "apparmor",
      "apparmor-utils",
      "clamav",
      "clamav-daemon",
      "clamav-freshclam",
      "libnginx-mod-http-modsecurity",
      "modsecurity-crs",
      "curl"}},
    {"mail_gateway",
     {"postfix", "rspamd", "unbound", "libsasl2-modules", "dovecot-core", "dovecot-imapd",
      "dovecot-pop3d", "dovecot-lmtpd", "dovecot-sieve", "dovecot-managesieved", "postsrsd",
      "fail2ban", "python3-systemd", "clamav", "clamav-daemon", "clamav-freshclam", "curl"}},
    {"mail_storage",
     {"dovecot-core", "dovecot-imapd", "dovecot-pop3d", "dovecot-lmtpd", "dovecot-sieve",
      "dovecot-managesieved"}},
    {"dns", {"pdns-server", "pdns-backend-sqlite3", "sqlite3", "fail2ban", "python3-systemd"}},
    {"backup", {"restic", "lftp"}},
};

// The keys must stay the same as in the package table, because applying roles looks up a service
// row for every package row it finds. "backup" has nothing to keep running but still needs its
// empty row.
const RoleTable servicesByRole = {
    {"web",
     {"nginx", "apache2", "php*-fpm", "mariadb", "proftpd", "fail2ban", "nftables",
      "clamav-freshclam", "clamav-daemon"}},
    {"mail_gateway",
     {"postfix", "rspamd", "dovecot", "fail2ban", "nftables", "clamav-freshclam", "clamav-daemon"}},
    {"mail_storage", {"dovecot"}},
    {"dns", {"pdns", "fail2ban", "nftables"}},
    {"backup", {}},
};

}  // namespace

const RoleTable& rolePackages() {
    return packagesByRole;
}

const RoleTable& roleServices() {
    return servicesByRole;
}

// The result is never empty: an empty text gives one empty element, and "web," gives "web" and "".
std::vector<std::string> roleElements(std::string_view roles) {
    std::vector<std::string> elements;
    for (size_t start = 0;;) {
        size_t comma = roles.find(',', start);
        // For the last element `comma` is npos and the length becomes huge, which substr cuts to
        // the end of the text. In "web, dns" the first comma is at 3, giving "web"; the next start
        // is 4, and " dns" is trimmed to "dns".
        elements.emplace_back(text::trimSpace(roles.substr(start, comma - start)));
        if (comma == std::string_view::npos) return elements;
        start = comma + 1;
    }
}

}  // namespace tamrel::roles
