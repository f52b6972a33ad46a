#pragma once
// The endpoints of the web services by kind, and the lobby's base address. The addresses come
// from the web-service settings.
//   0 login service             one request at a time, 60 s
//   1, 3 item service           parallel, 60 s
//   2 item service              3 attempts (2 retries), 60 s
//   4 lobby (full addresses)    4 attempts (3 retries), 60 s
//   5 lobby content delivery    parallel, 60 s
//   6, 7 event service          one request at a time, 80 s
//   8 anything (full addresses) 6 attempts (5 retries), 5 s
//   9 the region-capabilities document of the lobby content host, 60 s
//   10 the local machine at port 8081, 60 s
// Any other kind: one request at a time, 60 s, no base address. Retrying kinds require status 200.
#include <memory>
#include <string>

#include "networklib/web/httpinterface.h"

std::unique_ptr<HttpInterface> CreateHttpInterface(int32_t kind);
// The interfaces of kinds 1 to 5, one fresh interface per call (a parallel kind makes one for
// every request): time-out profile 2 at 60 seconds to connect and 60 seconds below the lowest
// speed, with the item service's address (requests give paths beginning with "/"), no address
// (requests give whole addresses), or the lobby content host's address ending in "/" (requests
// give bare file names).
std::unique_ptr<HttpInterface> CreateItemServerHttpInterface();
std::unique_ptr<HttpInterface> CreatePlainHttpInterface();
std::unique_ptr<HttpInterface> CreateLobbyListingsHttpInterface();
std::unique_ptr<HttpInterface> NewHttpInterface(int32_t kind);
// The lobby service's "https://" address without a trailing "/".
std::string GetLobbyBaseUrl();
