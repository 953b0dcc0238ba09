#pragma once

#include <string>

#include "core/error/error.hpp"
#include "core/json/json.hpp"

namespace tamrel::mailsvc {

// The Postfix queue commands the queue routes run, one program each. A failure is logged here
// ("postfix flush failed", "postsuper delete failed", "postsuper delete ALL failed") and returned;
// each route answers it with its own fixed text.

// The entries "postqueue -j" lists (parseQueueEntries); a queue that cannot be read lists as
// empty.
Json listQueue();

// "postfix flush": tries every deferred message again.
Result<void> flushQueue();

// "postsuper -d <id>" for a queue id that isQueueID accepted.
Result<void> deleteQueueEntry(const std::string& id);

// "postsuper -d ALL": deletes every message in the queue.
Result<void> deleteAllQueue();

}  // namespace tamrel::mailsvc
