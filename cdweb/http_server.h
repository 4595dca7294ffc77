// The HTTP layer: connections, bounded in size, time and number, read and
// written by a few threads that never wait on work; each request's work runs
// on the worker pool of its kind.
//
// Every request, headers and body together, must arrive within
// request_deadline_ms of the moment the server starts reading it (an idle
// keep-alive connection is closed by the same deadline). A header block over
// header_max bytes is refused with 431, a body over body_max with 413,
// whether its length is declared or it is sent chunked or until the
// connection closes; neither is buffered past its limit. An address (an
// IPv4 address, an IPv6 /64) holds at most per_address connections and the
// server at most total; a connection over either is closed on accept.
// Answers are written with TCP_NODELAY, headers and body in one write.
//
// The listening socket is bound with SO_REUSEADDR only: a second server on
// a port in use fails to listen rather than sharing the port.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "cdweb/web_request.h"

struct HttpLimits {
  std::size_t header_max = 8192;
  std::size_t body_max = 8192;
  int request_deadline_ms = 10000;
  int write_deadline_ms = 10000;
  int per_address = 16;
  int total = 1000;
  int io_threads = 2;
};

// The kinds of work, each with a pool of its own.
enum class Work { Page, Search, Order };
constexpr int WORK_KINDS = 3;

struct WorkPools {
  int threads[WORK_KINDS] = {4, 4, 8};
  int queue_max[WORK_KINDS] = {256, 64, 64};
};

struct HttpHandler {
  std::function<Work(const WebRequest&)> kind;        // called on an I/O thread: must not block
  std::function<WebResponse(const WebRequest&)> answer;  // called on the kind's worker
};

class HttpServer {
 public:
  HttpServer(const HttpLimits& limits, const WorkPools& pools, HttpHandler handler);
  ~HttpServer();

  // Binds host:port (0: a free port) and listens. False with *error when
  // the address cannot be had (a port in use among them).
  bool listen(const std::string& host, int port, std::string* error);
  int port() const;

  // Serves until stop(); stop may be called from any thread.
  void run();
  void stop();

  // Connections open now (for tests and figures).
  int connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The address key that per-address limits count by: an IPv4 address as
// written, an IPv6 address by its /64 (an IPv4-mapped one as IPv4).
std::string address_key(const std::string& address);
