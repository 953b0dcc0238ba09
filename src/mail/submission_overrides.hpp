#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrel::mail {

// master.cf with the client restriction that lets authenticated customers submit from any
// address added to the "submission inet" and "smtps     inet" services of older files (the
// smtps header in the column layout of the package's example; the managed region of the mail
// services carries the restriction already). For each header in that order, its first
// occurrence starts a block that ends at the next empty line or the end of the text; a block
// that mentions smtpd_client_restrictions anywhere, a comment included, is left alone; otherwise
// "  -o smtpd_client_restrictions=permit_sasl_authenticated,permit_mynetworks,reject" goes right
// after the block's last "  -o" line, also when an empty line follows that line.
struct SubmissionOverrides {
    std::string text;
    // The headers of the services that got the restriction.
    std::vector<std::string_view> patched;
};
SubmissionOverrides withSubmissionOverrides(std::string_view masterCf);

// The start-up repair: applies withSubmissionOverrides to postfixMasterCf under the
// Postfix configuration lock, runs "postfix check", puts the old file back when the check fails,
// and reloads Postfix. Does nothing when the file cannot be read or needs no change; failures are
// logged.
void ensurePostfixSubmissionOverrides();

}  // namespace tamrel::mail
