// The web catalogue's pages by URL: a WebRequest in, a WebResponse out,
// with no HTTP library in sight.
//
// Nothing from a request reaches a file path: a CD is chosen by its number
// in cdrom.cfg, an area by its number, a file by looking its name up in the
// CD's catalogue. Every request must name, in its Host (and Origin, when it
// sends one), a name this server answers to, so that a page of another site
// whose name was made to point at this server can neither read its pages
// nor place orders through a visitor's browser. Orders are POST forms that
// must carry the session's token and are limited per address. The sysop's
// queue page needs the password when one is set (wrong passwords are
// limited per address), else a caller on the machine itself.
//
// To add a page: write its answer function in routes.cpp and give it a line
// in ROUTES there, with the kind of worker it runs on.
//
// Every order placed here gets a receipt: /receipt/TOKEN shows what became
// of it, and /receipt/TOKEN/download sends its copy once it is served. A
// file of an ONLINE CD whose drive is mapped is sent at once from
// /cd/N/area/A/file/NAME/download (receipt_service.h).
#pragma once

#include <string>
#include <vector>

#include "cdweb/http_server.h"
#include "cdweb/rate_limit.h"
#include "cdweb/receipt_service.h"
#include "cdweb/sessions.h"
#include "cdweb/web_request.h"
#include "cdweb/web_state.h"

struct SiteOptions {
  bool has_password = false;
  std::string password;
  std::vector<std::string> host_names;  // names served besides the loopback names
  bool proxied = false;                 // behind a reverse proxy on this machine: its X-Real-IP is the caller
  int password_burst = 5;               // wrong passwords an address may try at once ...
  int password_interval_ms = 2000;      // ... and one more each interval
  ReceiptSettings receipts;             // the copies' directory and their retention
  int downloads_at_once = 16;           // downloads being sent at once; more are told to come back
};

struct Site {
  WebState* s;
  SiteOptions opt;
  std::vector<std::string> names;  // every name served, lower case, IPv6 in brackets
  SessionKeys keys;
  RateLimit orders;
  RateLimit password_failures;
  ReceiptStore* receipts = nullptr;  // null: orders get no receipt
  DownloadGate downloads;
  Site(WebState* state, const SiteOptions& options);
};

// The kind of worker a request's answer runs on.
Work route_kind(const WebRequest& req);

// The answer to a request.
WebResponse route(Site* site, const WebRequest& req);

// The name in a Host header, lower case and without its port ("" when
// malformed); whether a Host or an Origin names one of names.
std::string host_name(const std::string& host);
bool host_served(const std::vector<std::string>& names, const std::string& host);
bool origin_served(const std::vector<std::string>& names, const std::string& origin);
