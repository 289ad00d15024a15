#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/get_environment.h"

namespace tessaline {

/// The proxy variables of the environment, read once by a client.
struct ProxySettings {
  /// Proxy for "http" URLs: http_proxy, else HTTP_PROXY unless GATEWAY_INTERFACE
  /// is set (a CGI script must not take a proxy from a request header), else
  /// all_proxy, else ALL_PROXY. None: direct.
  std::optional<std::string> Http;
  /// Proxy for "https" URLs: https_proxy, else HTTPS_PROXY, else all_proxy, else ALL_PROXY.
  std::optional<std::string> Https;
  /// Hosts reached directly, lower-cased: no_proxy, else NO_PROXY, split at ","
  /// and trimmed. An entry starting with "." names a domain and its sub-domains.
  std::vector<std::string> Bypass;
};

/// Reads the proxy variables through `get_env` (null for an unset variable).
/// A variable that is blank, or a proxy address that cannot be read, counts as
/// unset. An address is "[scheme://][user[:password]@]host[:port][/...]" with
/// scheme http (the default), https, socks4, socks4a, socks5 or socks5h; it is
/// kept as "scheme://[userinfo@]host:port", the port defaulting to 80, 443 or 1080.
ProxySettings ReadProxySettings(const GetEnvironment& get_env);

/// The proxy address for a URL with `scheme` and `host`; none for a direct
/// connection (a scheme other than http or https, no proxy set, or the host in
/// the bypass list, compared without regard to case).
std::optional<std::string> ChooseProxy(const ProxySettings& settings, std::string_view scheme,
                                       std::string_view host);

/// Where a client looks for certificate authorities. Each location that is
/// named replaces only libcurl's default for that same location, as OpenSSL
/// does with these variables.
struct TrustSettings {
  /// A PEM bundle: SSL_CERT_FILE. None: libcurl's default bundle.
  std::optional<std::string> File;
  /// A folder of certificates under their subject-hash names ("openssl
  /// rehash"): SSL_CERT_DIR. None: libcurl's default folder.
  std::optional<std::string> Folder;
};

/// Reads SSL_CERT_FILE and SSL_CERT_DIR through `get_env` (null for an unset
/// variable); an empty value counts as unset. Paths are kept as they are.
TrustSettings ReadTrustSettings(const GetEnvironment& get_env);

/// The final answer to a request.
struct HttpResponse {
  int StatusCode = 0;
  /// The status line after the code and one space, as received; empty when the
  /// line ends right after the code.
  std::string ReasonPhrase;
  /// The whole body, as received (never decompressed).
  std::string Body;
  /// The URL the final answer came from, with the fragment that redirects carried.
  std::string Url;
};

/// Settings of a client beyond its endpoint and key.
struct HttpClientOptions {
  /// One budget per request: connecting, every redirect and the whole final body.
  std::chrono::milliseconds Timeout = std::chrono::seconds(100);
};

/// The HTTP/1.1 client of the interactive run, on libcurl (loaded at run time).
/// It sends GET requests relative to the base address with one default header,
/// the bearer authorization; follows redirects itself; keeps cookies in memory
/// for its lifetime; takes its proxy and its certificate authorities from the
/// environment at the first request.
/// One request at a time.
class HttpClient {
 public:
  /// Loads libcurl on first use (an Error naming libcurl.so.4 if it cannot be
  /// loaded). The base address is `endpoint` + "/"; an Error of kind kUriFormat
  /// when that is not an absolute URL. Nothing is sent here.
  HttpClient(std::string_view endpoint, std::string_view api_key, HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  /// The base address, as parsed: scheme and registered host name in lower case.
  const std::string& base_address() const;

  /// GETs `target` resolved against the base address (RFC 3986) and reads the
  /// final answer whole. Redirects 300, 301, 302, 303, 307 and 308 with a
  /// Location are followed, at most 50, never from https to another scheme,
  /// and without the Authorization header from the first one on.
  /// The body of each answer may hold at most 64 MiB (67108864 bytes); the
  /// transfer stops as soon as a body passes that.
  /// Errors: kNotSupported for a scheme other than http or https; kHttpRequest
  /// when the request cannot be made, the answer cannot be read or its body
  /// passes the limit; kTaskCanceled, with an inner kTimeout, when the time-out elapses.
  HttpResponse Get(std::string_view target);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessaline
