#pragma once

namespace tamrel::mailsvc::groupware {

// SOGo's files on the host and the agent's own files about it.

constexpr const char* sogoEtcDir() {
    return "/etc/sogo";
}
constexpr const char* sogoConfPath() {
    return "/etc/sogo/sogo.conf";
}
// The password of the PostgreSQL role "sogo", made once (0600).
constexpr const char* sogoDBPasswordFile() {
    return "/var/lib/tamrel/sogo-db-password";
}
// Where SOGo's static web files may be, in the order they are looked for.
constexpr const char* sogoResourcesShare() {
    return "/usr/share/GNUstep/SOGo/WebServerResources";
}
constexpr const char* sogoResourcesLib() {
    return "/usr/lib/GNUstep/SOGo/WebServerResources";
}
// The upstream package source and its keyring, written only where the distribution offers no
// sogo package.
constexpr const char* sogoAptSource() {
    return "/etc/apt/sources.list.d/sogo.list";
}
constexpr const char* sogoKeyring() {
    return "/usr/share/keyrings/sogo-archive-keyring.gpg";
}

// SOGo's own HTTP listener on the loopback address, which nginx, the health probe, the metrics
// and the contacts migration talk to.
inline constexpr unsigned sogoPort = 20000;
constexpr const char* sogoFrontPageURL() {
    return "http://127.0.0.1:20000/SOGo/";
}

}  // namespace tamrel::mailsvc::groupware
