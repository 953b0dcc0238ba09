/*
 * Passes the route setup on to the Joomla module, which registers its routes.
 */
#include "cms/routes.hpp"

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "joomla/routes.hpp"

namespace tamrel::cms {

void registerCmsRoutes(RouteSetup& setup) {
    joomla::registerJoomlaRoutes(setup);
}

}  // namespace tamrel::cms
