#pragma once

namespace tamrel {
struct RouteSetup;
}

namespace tamrel::mailsvc::groupware {

// Registers the groupware routes: SOGo's set-up, its users, its metrics and the single sign-on.
void registerGroupwareRoutes(RouteSetup& setup);

}  // namespace tamrel::mailsvc::groupware
