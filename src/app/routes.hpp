#pragma once
// The route index of the local API: which path reaches which service. The
// tables live in routes.cpp; a route whose service is not built answers 404.
#include <string_view>

#include "app/frame.hpp"
#include "core/json.hpp"

namespace qv::app {

class Application;

// The service a route needs; without it the route answers "Не найдено.".
enum class Needs { Nothing, Engine, Sync, Futures, Desk };

bool available(const Application& app, Needs needs);

struct RouteContext {
  Application& app;
  const Json& request;       // the parsed POST body (an empty object for GET)
  std::string_view path;     // the target without its query string
  std::string_view action;   // the last path segment on the prefix routes
};

using RouteFn = Reply (*)(RouteContext&);

// GET after the Host check. Throws what the route does not map.
Reply route_get(Application& app, std::string_view path);

// POST after every check, with the parsed request object. Throws service failures.
Reply route_post(Application& app, std::string_view path, const Json& request);

}  // namespace qv::app
