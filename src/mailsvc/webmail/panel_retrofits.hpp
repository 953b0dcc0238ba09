#pragma once

#include "core/config/config.hpp"

namespace tamrel::mailsvc {

// Start-up repairs of the panel vhost: one written before it published the panel's own
// security.txt, or before it compressed the panel's static assets, is rendered again for the
// host it names.
void retrofitPanelSecurityTxt(const Config& cfg);
void retrofitPanelAssetCompression(const Config& cfg);

}  // namespace tamrel::mailsvc
