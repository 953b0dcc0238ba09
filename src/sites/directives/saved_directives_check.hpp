#pragma once

#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "core/nginx/nginx_paths.hpp"

namespace tamrel::sites {

// A customer's saved directives file that today's rules refuse.
struct RefusedDirectives {
    std::string user;
    std::string keptAs;  // where the refused file now lies
    std::string reason;  // the rule's refusal
};

// Checks every saved directives file "<dir>/<user>.conf" with its owner (checkCustomDirectives
// with directiveOwnerOf): an earlier build's checker accepted what today's refuses, and a restore
// of an old snapshot brings such files back. A refused file, and anything at that name that is not
// a regular file, moves to "<user>.conf.refused-<unix seconds>" (a "-<n>" added rather than
// replacing a file kept earlier in the same second) beside it, which no vhost includes
// and the operator keeps; an empty file of the old mode takes its place, so the customer's vhosts
// still load. Each one is logged. Files of other names are left alone. Holds the web server lock
// while it moves files; the caller tests and reloads nginx afterwards.
std::vector<RefusedDirectives> setAsideRefusedDirectives(
    const Config& cfg, const std::string& dir = nginx::customDirectivesDir());

}  // namespace tamrel::sites
