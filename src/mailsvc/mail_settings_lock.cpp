/*
 * Defines the one mutex the mail settings writers share.
 */
#include "mailsvc/mail_settings_lock.hpp"

namespace tamrel::mailsvc {

std::mutex mailSettingsLock;

}  // namespace tamrel::mailsvc
