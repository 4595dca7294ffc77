// The HTTP side: routes from URLs and forms to page data and pages.
//
// Nothing from a request reaches a file path: a CD is chosen by its number
// in cdrom.cfg, an area by its number, a file by looking its name up in the
// CD's catalogue. Orders are POST forms that must carry the session's token
// (its cookie) and are limited per address. The sysop's queue page needs the
// password when one is set, else a caller on the machine itself.
#pragma once

#include <httplib.h>

#include <string>

#include "cdweb/web_state.h"

struct SysopAccess {
  bool has_password = false;
  std::string password;
};

void install_routes(httplib::Server* server, WebState* s, const SysopAccess& access);

// The server's settings: small requests, a pool of threads, short
// keep-alive so that idle connections do not hold every thread.
void configure_server(httplib::Server* server);

// Binds the server to host and port (0: a free port) and gives it a listen
// queue deep enough for many callers connecting at once (the library's own
// is 5, and a connection refused there waits a second to try again).
// Returns the port, or -1.
int bind_server(httplib::Server* server, const std::string& host, int port);
