#pragma once

#include "core/config/config.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::sitetools {

// The site handler's routes that move a site's files or run its tools, each inside the home of a
// customer the agent manages (root, www-data and names without an account are refused before
// anything runs or is written).

// POST /api/v1/sites/:username/cli (SiteHandler::RunSiteCLI): runs one allowed site tool as the
// customer in a directory of the home under WEB_ROOT, with a time limit (site_cli.cpp).
void RunSiteCLI(http::Context& ctx, const Config* cfg);

// GET /api/v1/sites/:username/export (SiteHandler::Export): streams the home as a
// gzip-compressed tar archive (site_export.cpp).
void ExportSite(http::Context& ctx);

// POST /api/v1/sites/:username/import (SiteHandler::Import): unpacks an uploaded archive into
// the home with the customer's rights, within the bounds of cfg->siteImport, and hands the home
// back to the customer (site_import.cpp).
void ImportSite(http::Context& ctx, const Config* cfg);

}  // namespace tamrel::sitetools
