#pragma once
// The OpenAPI 3.1 document of the HTTP API, generated from the router's own route table: one
// operation per route and method, with the router's path parameter names, the request bodies and
// the answers of each route. Both listeners serve it at /openapi.json (their own address as its
// server) and /openapi.local.json (the internal listener's address).

#include <string>
#include <string_view>
#include <vector>

namespace tzor::ops_runtime::api {

// The document with `server_url` as its one server. Generated once, on first use (a listener's
// router asks at start); each call only places the server.
std::string openapi_document(std::string_view server_url);

// Generates the document anew from the route table, its server left as a marker (the start-up
// benchmark times this).
std::string generate_openapi_document();

// "GET /path" for every route and method of the table that the document has no entry for, and
// "entry GET /path" for every entry that names no route; empty when the two agree.
std::vector<std::string> openapi_mismatches();

}  // namespace tzor::ops_runtime::api
