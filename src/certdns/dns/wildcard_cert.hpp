#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::certdns {

// POST /ssl/obtain-wildcard.
void ObtainWildcardSSL(http::Context& ctx);

}  // namespace tamrel::certdns
