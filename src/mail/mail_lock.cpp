#include "mail/mail_lock.hpp"

namespace tamrel::mail {

std::mutex mailFileLock;

}  // namespace tamrel::mail
