#pragma once

#include "core/config/config.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::sitetools {

// A customer's own pages for nginx's error statuses 403, 404, 500, 502 and 503: one error_page
// line per status in the customer's snippet (errordoc_lines.hpp), which every site vhost of the
// customer includes. After each change nginx is tested and reloaded when it is the configured
// web server (WEBSERVER "nginx" or empty); when the test or the reload fails the snippet is put
// back byte for byte, so one refused line cannot make every later nginx test on the host fail.
// The answer is then 500 "Webserver konnte nicht neu geladen werden".
struct ErrorDocHandler {
    const Config* cfg = nullptr;

    // POST /api/v1/errordocs: sets the document of one status (creating errordocs.d when
    // missing); 201 with the request's values.
    void Create(http::Context& ctx) const;
    // PUT /api/v1/errordocs/toggle: sets ("active" true) or clears one status.
    void Toggle(http::Context& ctx) const;
    // DELETE /api/v1/errordocs: replaces the snippet with the reset line alone.
    void Delete(http::Context& ctx) const;
};

}  // namespace tamrel::sitetools
