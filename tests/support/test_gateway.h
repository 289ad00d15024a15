#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::testing {

/// One request as the test gateway read it.
struct GatewayRequest {
  std::string raw;     // the request line, the header lines and the blank line, byte for byte
  std::string method;  // "GET"
  std::string target;  // as on the request line ("/v1/check", or absolute through a proxy)
  std::string body;    // the body by its Content-Length or its chunks, decoded; empty without one
  /// The value of the first header called `name` (any case), without the
  /// blanks around it; none when the request has no such header.
  std::optional<std::string> Header(std::string_view name) const;
};

/// What the gateway does with one request.
struct GatewayReply {
  std::string bytes;   // written back exactly as they are
  bool close = false;  // close the connection once they are written
  bool hang = false;   // once they are written, hold the connection and read no more requests
  std::string repeat = {};  // once they are written, these again and again until the client stops reading
};

/// Called on a gateway thread for each request, one call at a time.
using GatewayHandler = std::function<GatewayReply(const GatewayRequest&)>;

/// "HTTP/1.1 " + status_line, a Content-Length for the body, `headers` (whole
/// lines, each ending in "\r\n"), the blank line and the body.
GatewayReply Answer(std::string_view status_line, std::string_view body = "", std::string_view headers = "");

/// "HTTP/1.1 " + status_line, then `body` in chunks of at most 1 MiB
/// (Transfer-Encoding: chunked, so no length is declared).
GatewayReply ChunkedAnswer(std::string_view status_line, std::string_view body);

/// "200 OK" with a chunked body of "null," that never ends.
GatewayReply EndlessAnswer();

/// A handler that answers by the request's path (the absolute form that a
/// proxy forwards included) and gives "404 Not Found" to any other path.
GatewayHandler Routes(std::map<std::string, GatewayReply> routes);

/// A port on 127.0.0.1 that nothing listens on (just bound and released).
int ClosedPort();

/// A scripted HTTP server on 127.0.0.1 at an ephemeral port, serving each
/// connection on a thread of its own, keep-alive included. It records every
/// request before the handler answers it, so a client that has its answer
/// finds its request recorded.
class TestGateway {
 public:
  enum class Transport { kHttp, kHttps, kHttpsOtherHost };

  /// Listens at once. kHttps serves TLS with a self-signed certificate for
  /// 127.0.0.1 and localhost, made when the first such gateway starts;
  /// kHttpsOtherHost one that names only "other.invalid". Both need OpenSSL
  /// (HttpsAvailable()).
  explicit TestGateway(GatewayHandler handler, Transport transport = Transport::kHttp);
  /// Stops: closes the listener and every open connection, joins the threads.
  ~TestGateway();
  TestGateway(const TestGateway&) = delete;
  TestGateway& operator=(const TestGateway&) = delete;

  static bool HttpsAvailable();

  int port() const;
  /// "http://127.0.0.1:<port>" or "https://...", without a trailing "/".
  std::string url() const;
  /// The PEM file of the certificate, to trust it as a certificate authority.
  const std::string& ca_file() const;
  /// A folder that holds only that certificate, under its subject-hash name, as
  /// `openssl rehash` leaves it.
  const std::string& ca_folder() const;
  /// Every request so far, in the order they arrived.
  std::vector<GatewayRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// A small proxy on 127.0.0.1: CONNECT tunnels and forwarding of absolute-form
/// requests, each connection to the host and port that its first request names.
class TestProxy {
 public:
  enum class Mode {
    kForward,        // tunnels and forwards
    kRefuseTunnels,  // answers every CONNECT 403 and closes; forwards the rest
    kRefuseAll,      // answers every first request 403 and closes: a trap that records
  };

  explicit TestProxy(Mode mode = Mode::kForward);
  ~TestProxy();
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  /// "http://127.0.0.1:<port>".
  std::string url() const;
  /// The first request of each connection (line, headers, blank line), in order.
  std::vector<std::string> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaline::testing
