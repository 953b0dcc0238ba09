/*
 * Builds the answer to the settings query by combining sshd's effective values with the service
 * and package state of unattended-upgrades.
 */
#include "security/config/security_settings.hpp"

#include "core/host/dpkg_installed.hpp"
#include "core/systemd/systemctl.hpp"
#include "security/config/ssh_settings.hpp"

namespace tamrel::security {

SecuritySettings readSecuritySettings(std::stop_token stop) {
    // One reader supplies all three SSH values, so they come from the same snapshot; the stop
    // token covers only the sshd dump.
    SSHSettings ssh = effectiveSSHSettings(newSSHDirectiveReader(sshdDump(std::move(stop))));
    return SecuritySettings{.SSHPort = std::move(ssh.port),
                            .PermitRootLogin = std::move(ssh.permitRootLogin),
                            .PasswordAuthentication = std::move(ssh.passwordAuthentication),
                            .UnattendedActive = systemd::isActive("unattended-upgrades"),
                            .UnattendedInstalled = host::isDpkgInstalled("unattended-upgrades")};
}

}  // namespace tamrel::security
