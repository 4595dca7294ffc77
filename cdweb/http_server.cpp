#include "cdweb/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cdweb/worker_pool.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using std::chrono::milliseconds;

struct HttpServer::Impl {
  HttpLimits limits;
  HttpHandler handler;

  std::mutex count_m;
  std::unordered_map<std::string, int> per_address;
  std::atomic<int> total{0};

  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  net::steady_timer retry{ioc};
  std::unique_ptr<WorkerPool> pools[WORK_KINDS];

  bool admit(const std::string& key) {
    std::lock_guard<std::mutex> hold(count_m);
    int& n = per_address[key];
    if (n >= limits.per_address || total.load() >= limits.total) {
      if (n == 0) per_address.erase(key);
      return false;
    }
    ++n;
    ++total;
    return true;
  }

  void release(const std::string& key) {
    std::lock_guard<std::mutex> hold(count_m);
    auto it = per_address.find(key);
    if (it != per_address.end() && --it->second == 0) per_address.erase(it);
    --total;
  }

  void accept();
};

namespace {

std::string peer_address(const tcp::endpoint& ep) {
  net::ip::address a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
  return a.to_string();
}

WebResponse plain_answer(int status, const std::string& text) {
  WebResponse r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = text + "\n";
  return r;
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, HttpServer::Impl* server, std::string key, std::string remote)
      : stream_(std::move(socket)),
        server_(server),
        key_(std::move(key)),
        remote_(std::move(remote)),
        buffer_(server->limits.header_max + server->limits.body_max + 4096) {}
  ~Connection() { server_->release(key_); }

  void read() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_->limits.header_max));
    parser_->body_limit(server_->limits.body_max);
    stream_.expires_after(milliseconds(server_->limits.request_deadline_ms));
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Connection::on_read, shared_from_this()));
  }

 private:
  void on_read(beast::error_code ec, std::size_t) {
    if (ec == http::error::body_limit) return write(plain_answer(413, "The request's body is too large."), true);
    if (ec == http::error::header_limit) return write(plain_answer(431, "The request's headers are too large."), true);
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::operation_aborted) return;
    if (ec) {
      if (ec.category() == beast::error_code(http::error::bad_target).category())
        return write(plain_answer(400, "The request cannot be read."), true);
      return;
    }
    stream_.expires_never();
    const http::request<http::string_body>& req = parser_->get();
    keep_alive_ = req.keep_alive();
    head_ = req.method() == http::verb::head;
    WebRequest w;
    w.method = head_ ? "GET" : std::string(req.method_string());
    const std::string target(req.target());
    const std::size_t q = target.find('?');
    w.path = target.substr(0, q);
    if (q != std::string::npos) w.query = parse_params(target.substr(q + 1));
    if (req.method() == http::verb::post &&
        std::string(req[http::field::content_type]).rfind("application/x-www-form-urlencoded", 0) == 0)
      w.form = parse_params(req.body());
    w.host = std::string(req[http::field::host]);
    w.origin = std::string(req[http::field::origin]);
    w.cookie = std::string(req[http::field::cookie]);
    w.authorization = std::string(req[http::field::authorization]);
    w.real_ip = std::string(req["X-Real-IP"]);
    w.range = std::string(req[http::field::range]);
    w.remote = remote_;
    const Work kind = server_->handler.kind(w);
    auto self = shared_from_this();
    const bool queued = server_->pools[static_cast<int>(kind)]->submit([self, w = std::move(w)] {
      WebResponse r = self->server_->handler.answer(w);
      net::post(self->stream_.get_executor(), [self, r = std::move(r)]() mutable { self->write(std::move(r), false); });
    });
    if (!queued) {
      WebResponse busy = plain_answer(503, "The server is busy; try again in a moment.");
      busy.headers.emplace_back("Retry-After", "5");
      write(std::move(busy), false);
    }
  }

  void write(WebResponse r, bool close) {
    if (r.file != nullptr) return write_file(std::move(r), close);
    res_ = {};
    res_.version(11);
    res_.result(static_cast<unsigned>(r.status));
    res_.set(http::field::content_type, r.content_type);
    for (const auto& [name, value] : r.headers) res_.insert(name, value);
    res_.keep_alive(keep_alive_ && !close);
    res_.body() = std::move(r.body);
    res_.prepare_payload();
    if (head_) res_.body().clear();
    stream_.expires_after(milliseconds(server_->limits.write_deadline_ms));
    http::async_write(stream_, res_,
                      beast::bind_front_handler(&Connection::on_write, shared_from_this(), res_.need_eof()));
  }

  // A file body: the header first, then the file in pieces, each written
  // before the next is read, so a download holds one piece of memory.
  void write_file(WebResponse r, bool close) {
    head_res_ = {};
    head_res_.version(11);
    head_res_.result(static_cast<unsigned>(r.status));
    head_res_.set(http::field::content_type, r.content_type);
    for (const auto& [name, value] : r.headers) head_res_.insert(name, value);
    head_res_.content_length(static_cast<std::uint64_t>(r.file->length));
    head_res_.keep_alive(keep_alive_ && !close);
    file_ = std::move(r.file);
    file_at_ = 0;
    file_close_ = close || !head_res_.keep_alive();
    head_sr_.emplace(head_res_);
    stream_.expires_after(milliseconds(server_->limits.write_deadline_ms));
    http::async_write_header(stream_, *head_sr_,
                             beast::bind_front_handler(&Connection::on_file_piece, shared_from_this()));
  }

  void on_file_piece(beast::error_code ec, std::size_t) {
    if (ec || head_ || file_at_ >= file_->length) {
      const bool whole = !ec && (head_ || file_at_ >= file_->length);
      file_.reset();
      head_sr_.reset();
      if (!whole) return;  // the connection goes with this object
      return on_write(file_close_, ec, 0);
    }
    piece_.resize(static_cast<std::size_t>(std::min<int64_t>(FILE_PIECE, file_->length - file_at_)));
    const long got = file_->read(file_->first + file_at_, piece_.data(), piece_.size());
    if (got <= 0) {
      // The file cannot give what its length promised: the answer cannot be
      // finished, so the connection is closed.
      file_.reset();
      head_sr_.reset();
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      return;
    }
    file_at_ += got;
    stream_.expires_after(milliseconds(server_->limits.write_deadline_ms));
    net::async_write(stream_, net::buffer(piece_.data(), static_cast<std::size_t>(got)),
                     beast::bind_front_handler(&Connection::on_file_piece, shared_from_this()));
  }

  void on_write(bool close, beast::error_code ec, std::size_t) {
    if (ec) return;
    if (close) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
    read();
  }

  beast::tcp_stream stream_;
  HttpServer::Impl* server_;
  std::string key_, remote_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
  static constexpr int64_t FILE_PIECE = 64 * 1024;
  http::response<http::empty_body> head_res_;
  std::optional<http::response_serializer<http::empty_body>> head_sr_;
  std::shared_ptr<WebFileBody> file_;
  int64_t file_at_ = 0;
  bool file_close_ = false;
  std::vector<char> piece_;
  bool keep_alive_ = false, head_ = false;
};

}  // namespace

void HttpServer::Impl::accept() {
  acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors, most likely: try again shortly rather than spin.
      retry.expires_after(milliseconds(50));
      retry.async_wait([this](beast::error_code e) {
        if (!e) accept();
      });
      return;
    }
    beast::error_code e;
    const tcp::endpoint peer = socket.remote_endpoint(e);
    if (!e) {
      const std::string remote = peer_address(peer);
      const std::string key = address_key(remote);
      if (admit(key)) {
        socket.set_option(tcp::no_delay(true), e);
        std::make_shared<Connection>(std::move(socket), this, key, remote)->read();
      } else {
        socket.close(e);
      }
    }
    accept();
  });
}

HttpServer::HttpServer(const HttpLimits& limits, const WorkPools& pools, HttpHandler handler)
    : impl_(std::make_unique<Impl>()) {
  impl_->limits = limits;
  impl_->handler = std::move(handler);
  for (int k = 0; k < WORK_KINDS; ++k)
    impl_->pools[k] = std::make_unique<WorkerPool>(pools.threads[k], static_cast<std::size_t>(pools.queue_max[k]));
}

HttpServer::~HttpServer() {
  stop();
  // The workers finish what they hold before the connections go.
  for (auto& pool : impl_->pools) pool.reset();
}

bool HttpServer::listen(const std::string& host, int port, std::string* error) {
  beast::error_code ec;
  const net::ip::address address = net::ip::make_address(host, ec);
  if (ec) {
    *error = "cannot listen on " + host + ": not an IP address";
    return false;
  }
  const tcp::endpoint at(address, static_cast<unsigned short>(port));
  tcp::acceptor& a = impl_->acceptor;
  a.open(at.protocol(), ec);
  if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(at, ec);
  if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "cannot listen on " + host + " port " + std::to_string(port) + ": " + ec.message();
    a.close(ec);
    return false;
  }
  impl_->accept();
  return true;
}

int HttpServer::port() const {
  beast::error_code ec;
  const tcp::endpoint at = impl_->acceptor.local_endpoint(ec);
  return ec ? -1 : at.port();
}

void HttpServer::run() {
  std::vector<std::thread> more;
  for (int i = 1; i < impl_->limits.io_threads; ++i) more.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  for (std::thread& t : more) t.join();
}

void HttpServer::stop() { impl_->ioc.stop(); }

int HttpServer::connections() const { return impl_->total.load(); }

std::string address_key(const std::string& address) {
  beast::error_code ec;
  net::ip::address a = net::ip::make_address(address, ec);
  if (ec) return address;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
  if (a.is_v4()) return a.to_string();
  net::ip::address_v6::bytes_type b = a.to_v6().to_bytes();
  for (std::size_t i = 8; i < b.size(); ++i) b[i] = 0;
  return net::ip::address_v6(b).to_string() + "/64";
}
