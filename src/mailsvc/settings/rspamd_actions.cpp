#include "mailsvc/settings/rspamd_actions.hpp"

#include "mailsvc/settings/rspamd_values.hpp"

namespace tamrel::mailsvc {

std::string rspamdActionsText(const updateRspamdActionsRequest& req) {
    return "# rspamd action thresholds — managed by tamrel\n"
           "reject = " +
           rspamdScore(req.Reject) + ";\ngreylist = " + rspamdScore(req.Greylist) +
           ";\nadd_header = " + rspamdScore(req.AddHeader) + ";\n";
}

}  // namespace tamrel::mailsvc
