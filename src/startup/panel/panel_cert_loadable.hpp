#pragma once

namespace tamrel::startup {

// nginx refuses its whole configuration when a vhost names a missing certificate file, which
// takes the panel and every site down at the next reload. When the panel vhost's certificate or
// key file is gone, every ssl_certificate and ssl_certificate_key line of it is pointed at the
// snake-oil pair (tested, else put back; reloaded) and the operator is told loudly to reinstall a
// real certificate. Without the pair nothing is written.
void ensurePanelCertLoadable();

}  // namespace tamrel::startup
