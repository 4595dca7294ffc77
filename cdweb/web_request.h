// The request and response records between the HTTP layer and the routes.
//
// The HTTP layer (http_server.*) fills a WebRequest from the wire, bounded
// in size and time, and writes a WebResponse back; the routes (routes.*)
// and the pages never see the HTTP library. Texts are as sent: the path
// still percent-encoded, query and form values decoded.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

using Params = std::map<std::string, std::string>;

struct WebRequest {
  std::string method;        // "GET", "POST", ...
  std::string path;          // the target before '?', percent-encoded
  Params query;              // decoded
  Params form;               // a POST's application/x-www-form-urlencoded body, decoded
  std::string host, origin, cookie, authorization;  // header values, "" when not sent
  std::string remote;        // the peer's address, e.g. "127.0.0.1" or "::1"
  std::string real_ip;       // X-Real-IP, as a reverse proxy on this machine sets it
};

struct WebResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
};

// A parameter's value, "" when absent.
inline std::string param(const Params& p, const std::string& name) {
  const auto it = p.find(name);
  return it == p.end() ? std::string() : it->second;
}

// Percent-decoding of one segment or value; '+' is a blank when plus_blank
// (form and query values). Bytes of a broken escape are kept as they are.
std::string url_decode(const std::string& text, bool plus_blank);

// "a=1&b=2" into params, each name and value decoded; a name given twice
// keeps its first value.
Params parse_params(const std::string& text);
