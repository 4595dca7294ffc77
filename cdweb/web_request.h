// The request and response records between the HTTP layer and the routes.
//
// The HTTP layer (http_server.*) fills a WebRequest from the wire, bounded
// in size and time, and writes a WebResponse back; the routes (routes.*)
// and the pages never see the HTTP library. Texts are as sent: the path
// still percent-encoded, query and form values decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
  std::string range;         // the Range header, "" when not sent
};

// A body sent from a file, piece by piece, in place of a response's body:
// length bytes from first on, each piece read with read (the count read, 0
// or -1 ends the answer early and closes the connection). done runs once,
// when the body has been sent or the connection lost; the file and the
// place it holds among the downloads are let go there.
struct WebFileBody {
  int64_t first = 0, length = 0;
  std::function<long(int64_t pos, void* buf, std::size_t n)> read;
  std::function<void()> done;
  WebFileBody() = default;
  WebFileBody(const WebFileBody&) = delete;
  WebFileBody& operator=(const WebFileBody&) = delete;
  ~WebFileBody() {
    if (done) done();
  }
};

struct WebResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  std::shared_ptr<WebFileBody> file;  // when set, sent in place of body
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
