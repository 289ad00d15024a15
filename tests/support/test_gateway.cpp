#include "tests/support/test_gateway.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_dir.h"

#ifdef TESSALINE_HAVE_OPENSSL
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#endif

namespace tessaline::testing {

namespace {

// ASCII letters alone change, whatever the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// --- Byte streams --------------------------------------------------------------

class Stream {
 public:
  virtual ~Stream() = default;
  /// Bytes read into `buffer`; 0 at the end of the stream or on an error.
  virtual size_t Read(char* buffer, size_t size) = 0;
  virtual bool WriteAll(std::string_view bytes) = 0;
};

// Borrows the descriptor and does not close it: the Server closes a connection after its callback
// returns, and Relay makes a short-lived PlainStream for each piece it forwards.
class PlainStream : public Stream {
 public:
  explicit PlainStream(int fd) : fd_(fd) {}
  size_t Read(char* buffer, size_t size) override {
    for (;;) {
      ssize_t got = ::recv(fd_, buffer, size, 0);
      if (got < 0 && errno == EINTR) continue;
      return got > 0 ? static_cast<size_t>(got) : 0;
    }
  }
  bool WriteAll(std::string_view bytes) override {
    while (!bytes.empty()) {
      // send may take a part of the bytes, so the loop drops what went out and goes on with the
      // rest. MSG_NOSIGNAL makes a write to a departed client an error return instead of a signal.
      ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

 private:
  int fd_;
};

#ifdef TESSALINE_HAVE_OPENSSL
// Owns the SSL object but not the descriptor, which SSL_free leaves open after SSL_set_fd. It must
// be destroyed while the descriptor is still open, because SSL_shutdown writes a closing message;
// as a local of the gateway's Serve it goes before the Server closes the connection.
class TlsStream : public Stream {
 public:
  TlsStream(SSL_CTX* context, int fd) : ssl_(SSL_new(context)) {
    if (ssl_ != nullptr) SSL_set_fd(ssl_, fd);
  }
  ~TlsStream() override {
    if (ssl_ == nullptr) return;
    if (accepted_) SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  /// The handshake; false when the client broke it off (an untrusted certificate, say).
  bool Accept() {
    accepted_ = ssl_ != nullptr && SSL_accept(ssl_) == 1;
    // OpenSSL keeps errors in a queue for each thread. It is emptied here and after a failed read
    // or write, so that an old entry is not taken for the cause of a later failure.
    ERR_clear_error();
    return accepted_;
  }
  size_t Read(char* buffer, size_t size) override {
    // SSL_read takes an int, so a larger size is cut to 1 << 30 instead of overflowing.
    int got = SSL_read(ssl_, buffer, static_cast<int>(std::min<size_t>(size, 1 << 30)));
    if (got <= 0) ERR_clear_error();
    return got > 0 ? static_cast<size_t>(got) : 0;
  }
  bool WriteAll(std::string_view bytes) override {
    while (!bytes.empty()) {
      int sent = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 1 << 30)));
      if (sent <= 0) {
        ERR_clear_error();
        return false;
      }
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

 private:
  SSL* ssl_;
  bool accepted_ = false;
};
#endif

// The request line and headers up to the blank line; what was read beyond it
// stays in `pending`. None when the stream ends first.
std::optional<std::string> ReadHead(Stream& stream, std::string& pending) {
  for (;;) {
    // Searching the whole of `pending` finds a blank line split over two reads, and serves a
    // request that is already buffered without waiting for more bytes.
    size_t end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = pending.substr(0, end + 4);
      pending.erase(0, end + 4);
      return head;
    }
    char buffer[4096];
    size_t got = stream.Read(buffer, sizeof buffer);
    if (got == 0) return std::nullopt;
    pending.append(buffer, got);
  }
}

// Moves `size` bytes from `pending`, reading more as needed, onto `out`; false
// when the stream ends first.
bool Take(Stream& stream, std::string& pending, size_t size, std::string& out) {
  while (pending.size() < size) {
    char buffer[16384];
    size_t got = stream.Read(buffer, sizeof buffer);
    if (got == 0) return false;
    pending.append(buffer, got);
  }
  // Reached with enough bytes in hand, so `out` is untouched when the stream ends early.
  out.append(pending, 0, size);
  pending.erase(0, size);
  return true;
}

// One line up to CR LF, which is dropped; false when the stream ends first.
bool TakeLine(Stream& stream, std::string& pending, std::string& line) {
  size_t end;
  while ((end = pending.find("\r\n")) == std::string::npos) {
    char buffer[4096];
    size_t got = stream.Read(buffer, sizeof buffer);
    if (got == 0) return false;
    pending.append(buffer, got);
  }
  line = pending.substr(0, end);
  pending.erase(0, end + 2);
  return true;
}

// The body after `request`'s head: by Content-Length, or chunk by chunk (the
// trailer dropped); false when the stream ends inside it. Agents post their
// prompts, and on a kept-alive connection the next request begins after them.
bool ReadBody(Stream& stream, std::string& pending, GatewayRequest& request) {
  std::optional<std::string> encoding = request.Header("Transfer-Encoding");
  if (encoding && encoding->find("chunked") != std::string::npos) {
    for (std::string line;;) {
      if (!TakeLine(stream, pending, line)) return false;
      // The size is hexadecimal and strtoul stops at the first character that does not fit:
      // "1a;name=x" gives 26, and the extension is passed over. Zero leads on to the trailer.
      size_t size = std::strtoul(line.c_str(), nullptr, 16);
      if (size == 0) break;
      // The CR LF after a chunk's data is not part of its size. The TakeLine drops it, so that the
      // next line read is a size again.
      if (!Take(stream, pending, size, request.body) || !TakeLine(stream, pending, line)) return false;
    }
    for (std::string line;;) {
      if (!TakeLine(stream, pending, line)) return false;
      if (line.empty()) return true;
    }
  }
  std::optional<std::string> length = request.Header("Content-Length");
  // With neither header there is no body, and the next head may follow at once.
  return !length || Take(stream, pending, std::strtoul(length->c_str(), nullptr, 10), request.body);
}

GatewayRequest ParseRequest(std::string head) {
  GatewayRequest request;
  // For "GET /v1/models HTTP/1.1" the method is "GET" and the target "/v1/models". `line` looks
  // into `head`, so both are copied out before `head` is moved away below.
  std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
  size_t space = line.find(' ');
  request.method = std::string(line.substr(0, space));
  if (space != std::string_view::npos) {
    std::string_view rest = line.substr(space + 1);
    request.target = std::string(rest.substr(0, rest.find(' ')));
  }
  request.raw = std::move(head);
  return request;
}

// --- Listening socket with a thread per connection ---------------------------------

class Server {
 public:
  using Serve = std::function<void(int fd)>;

  // `serve` runs on a thread for each connection, so it must cope with several calls at once. The
  // socket listens and port_ is set before the constructor returns, so a client may connect right
  // away and wait in the backlog. The acceptor starts last, when the members it reads are ready.
  explicit Server(Serve serve) : serve_(std::move(serve)) {
    // A client that goes away mid-answer must not kill the test process.
    ::signal(SIGPIPE, SIG_IGN);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free one; getsockname below fetches its number.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // A constructor that throws runs no destructor, so the descriptor is closed by hand before the
    // throw.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 64) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(listen_fd_);
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~Server() { Stop(); }

  int port() const { return port_; }

  /// Registers a descriptor that Stop shuts down; false when stopping already.
  bool Track(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    open_.insert(fd);
    return true;
  }
  void Close(int fd) {
    // Both steps hold the lock, so a number that Stop finds in open_ still names an open
    // descriptor. The kernel reuses closed numbers, and Stop could otherwise shut down a stranger.
    std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(fd);
    ::close(fd);
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A second call ends here, as when an Impl destructor has stopped the server and ~Server
      // calls again.
      if (stopping_) return;
      stopping_ = true;
      // Wakes accept() and every blocked read; the threads then close their own descriptors.
      ::shutdown(listen_fd_, SHUT_RDWR);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    // The joins wait until the lock is released: workers take it in Close and the acceptor for a
    // new connection, so joining under it would deadlock. The listening descriptor stays open
    // until the acceptor has ended, so that accept4 cannot meet a reused number.
    acceptor_.join();
    ::close(listen_fd_);
    // No worker is added once the acceptor has ended.
    for (std::thread& worker : workers_) worker.join();
  }

 private:
  void AcceptLoop() {
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // A signal, or a client that gave up before it was accepted, does not end the loop. Other
        // errors do, among them the one that Stop's shutdown causes.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // The check and the insertion share one lock: either Stop finds the descriptor in open_, or
      // this loop sees stopping_ and closes it. Without that, a worker could stay blocked in a
      // read and Stop would wait for it.
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      open_.insert(fd);
      workers_.emplace_back([this, fd] {
        serve_(fd);
        Close(fd);
      });
    }
  }

  Serve serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  bool stopping_ = false;
  std::set<int> open_;
  // Finished threads stay here until Stop joins them.
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// --- Certificate ----------------------------------------------------------------

#ifdef TESSALINE_HAVE_OPENSSL
struct Certificate {
  // Removed with the object; the paths below lie inside it.
  ScopedTempDir folder;
  std::string cert_file;
  std::string key_file;
  std::string ca_folder;
};

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate stands as both issuer and subject, since it signs itself.
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) return false;
  // X509_add_ext stores a copy, so the extension is freed here whether or not it was added.
  bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

void MakeCertificate(Certificate* result, const char* names) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (key == nullptr || cert == nullptr) throw std::runtime_error("cannot make a test key");
  // The field counts from zero: 2 means X.509 version 3, which has extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(::getpid()));
  // Valid from one hour before now (3600 seconds) to one day after it (86400). TestCertificate
  // keeps the certificate for the whole process, so a run must not outlast that day.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test Gateway"),
                             -1, -1, 0);
  X509_set_issuer_name(cert, name);
  // The key must be in place before the extensions, because the "hash" identifier is computed from
  // it. Signing comes last, since the signature covers everything set before.
  X509_set_pubkey(cert, key);
  bool ok = AddExtension(cert, NID_basic_constraints, "critical,CA:TRUE") &&
            AddExtension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign") &&
            AddExtension(cert, NID_ext_key_usage, "serverAuth") &&
            AddExtension(cert, NID_subject_key_identifier, "hash") &&
            AddExtension(cert, NID_subject_alt_name, names) &&
            X509_sign(cert, key, EVP_sha256()) > 0;
  if (!ok) throw std::runtime_error("cannot sign the test certificate");
  result->cert_file = result->folder.Join("gateway.pem");
  result->key_file = result->folder.Join("gateway.key");
  FILE* cert_out = std::fopen(result->cert_file.c_str(), "w");
  FILE* key_out = std::fopen(result->key_file.c_str(), "w");
  ok = cert_out != nullptr && key_out != nullptr && PEM_write_X509(cert_out, cert) == 1 &&
       PEM_write_PrivateKey(key_out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (cert_out != nullptr) std::fclose(cert_out);
  if (key_out != nullptr) std::fclose(key_out);
  // The link `openssl rehash` makes: the subject's hash, then the first free number.
  char hash_name[32];
  std::snprintf(hash_name, sizeof hash_name, "%08lx.0", X509_subject_name_hash(cert));
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) throw std::runtime_error("cannot write the test certificate");
  // OpenSSL finds an authority in a folder by such a hashed name, so this folder serves clients
  // that take a folder of authorities, and cert_file those that take a single file.
  result->ca_folder = result->folder.Join("authorities");
  std::filesystem::create_directory(result->ca_folder);
  std::filesystem::create_symlink(result->cert_file, result->ca_folder + "/" + hash_name);
}

// A self-signed certificate that is its own authority, for 127.0.0.1 and
// localhost or, with `other_host`, for another name only; each made once, its
// folder removed when the process ends.
const Certificate& TestCertificate(bool other_host) {
  static Certificate certificates[2];
  static std::once_flag once[2];
  // The flag selects the slot, false 0 and true 1. If MakeCertificate throws, the slot's once_flag
  // stays unset and the next call tries again.
  std::call_once(once[other_host], [other_host] {
    MakeCertificate(&certificates[other_host], other_host ? "DNS:other.invalid" : "IP:127.0.0.1,DNS:localhost");
  });
  return certificates[other_host];
}
#endif

int ConnectTo(std::string_view authority) {
  // The last colon separates the port, as an IPv6 host holds colons itself: "[::1]:8080" gives the
  // host "::1", its brackets taken off below, and the port "8080".
  size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return -1;
  std::string host(authority.substr(0, colon));
  std::string port(authority.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  // Tries the resolved addresses in turn and stops at the first that connects, so a name with an
  // IPv6 and an IPv4 address works when one of them refuses.
  for (addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
    fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd >= 0 && ::connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// Copies bytes both ways until either side ends.
void Relay(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buffer[16384];
  for (;;) {
    // Waits without a time limit. Server::Stop ends the wait, because both descriptors are
    // registered with the server and get shut down.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t got = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      // 1 - i is the other side. Each piece is written out in full before the next poll, so a slow
      // reader holds up both directions.
      PlainStream to(fds[1 - i].fd);
      if (!to.WriteAll(std::string_view(buffer, static_cast<size_t>(got)))) return;
    }
  }
}

}  // namespace

std::optional<std::string> GatewayRequest::Header(std::string_view name) const {
  std::string_view rest = raw;
  // Skips the request line, so that a colon in its target is not taken for a header's.
  rest.remove_prefix(std::min(rest.size(), rest.find("\r\n") + 2));
  while (!rest.empty()) {
    size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && SameName(line.substr(0, colon), name)) {
      // The first header of that name counts, in whatever case: "content-length:  12" gives "12".
      return std::string(TrimBlanks(line.substr(colon + 1)));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  return std::nullopt;
}

// `headers` must be whole lines, each ending in CR LF, because the blank line is added straight
// after them. Answer("200 OK", "hi") announces Content-Length: 2.
GatewayReply Answer(std::string_view status_line, std::string_view body, std::string_view headers) {
  GatewayReply reply;
  reply.bytes = "HTTP/1.1 " + std::string(status_line) + "\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n" + std::string(headers) + "\r\n" + std::string(body);
  return reply;
}

// "hello" becomes "5\r\nhello\r\n". Empty `bytes` would give "0\r\n\r\n", which ends a chunked
// body.
std::string ChunkOf(std::string_view bytes) {
  char size[20];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + std::string(bytes) + "\r\n";
}

GatewayReply ChunkedAnswer(std::string_view status_line, std::string_view body) {
  constexpr size_t kChunk = size_t{1} << 20;
  GatewayReply reply;
  reply.bytes = "HTTP/1.1 " + std::string(status_line) + "\r\nTransfer-Encoding: chunked\r\n\r\n";
  // A body of 2.5 MiB goes out in chunks of hexadecimal size 100000, 100000 and 80000. An empty
  // one skips the loop and leaves the closing chunk alone.
  for (size_t at = 0; at < body.size(); at += kChunk) reply.bytes += ChunkOf(body.substr(at, kChunk));
  reply.bytes += "0\r\n\r\n";
  return reply;
}

GatewayReply EndlessAnswer() {
  GatewayReply reply;
  reply.bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + ChunkOf("{\"data\":[null");
  std::string nulls;
  // 13107 times the five bytes of ",null" makes 65535, a chunk of size ffff. Serve sends it again
  // and again, so the JSON array stays open and no closing chunk comes.
  for (int i = 0; i < 13107; ++i) nulls += ",null";
  reply.repeat = ChunkOf(nulls);
  return reply;
}

GatewayHandler Routes(std::map<std::string, GatewayReply> routes) {
  return [routes = std::move(routes)](const GatewayRequest& request) {
    std::string path = request.target;
    if (path.starts_with("http://")) path.erase(0, std::min(path.size(), path.find('/', 7)));
    auto found = routes.find(path);
    return found != routes.end() ? found->second : Answer("404 Not Found");
  };
}

// The port was free a moment ago and nothing listens on it, so a connection is refused unless
// another socket takes the number in the meantime.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot bind on 127.0.0.1");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

struct TestGateway::Impl {
  Impl(GatewayHandler gateway_handler, Transport gateway_transport)
      : handler(std::move(gateway_handler)), transport(gateway_transport) {
#ifdef TESSALINE_HAVE_OPENSSL
    if (transport != Transport::kHttp) {
      const Certificate& certificate = TestCertificate(transport == Transport::kHttpsOtherHost);
      ca_file = certificate.cert_file;
      ca_folder = certificate.ca_folder;
      context = SSL_CTX_new(TLS_server_method());
      if (context == nullptr ||
          SSL_CTX_use_certificate_file(context, certificate.cert_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
          SSL_CTX_use_PrivateKey_file(context, certificate.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("cannot set up the test TLS context");
      }
    }
#else
    if (transport != Transport::kHttp) throw std::runtime_error("the test gateway has no TLS without OpenSSL");
#endif
    // Created last, because a connection may call Serve at once and needs the handler and the TLS
    // context ready.
    server = std::make_unique<Server>([this](int fd) { Serve(fd); });
  }
  ~Impl() {
    // The workers must end before the context they use is freed.
    server->Stop();
#ifdef TESSALINE_HAVE_OPENSSL
    SSL_CTX_free(context);
#endif
  }

  void Serve(int fd) {
    std::unique_ptr<Stream> stream;
#ifdef TESSALINE_HAVE_OPENSSL
    if (transport != Transport::kHttp) {
      auto tls = std::make_unique<TlsStream>(context, fd);
      // A failed handshake leaves no entry in `requests`.
      if (!tls->Accept()) return;
      stream = std::move(tls);
    }
#endif
    if (stream == nullptr) stream = std::make_unique<PlainStream>(fd);
    std::string pending;
    // One round for each request on a kept-alive connection; `pending` carries over what was
    // already read of the next one.
    while (std::optional<std::string> head = ReadHead(*stream, pending)) {
      GatewayRequest request = ParseRequest(std::move(*head));
      if (!ReadBody(*stream, pending, request)) return;
      {
        // Recorded before the answer goes out, so a test that has its answer finds the request in
        // the list.
        std::lock_guard<std::mutex> lock(requests_mutex);
        requests.push_back(request);
      }
      GatewayReply reply;
      {
        // One handler call at a time across all connections, so a handler may keep state without a
        // lock of its own; one that blocks holds up the other connections.
        std::lock_guard<std::mutex> lock(handler_mutex);
        reply = handler(request);
      }
      if (!stream->WriteAll(reply.bytes) || reply.close) return;
      if (!reply.repeat.empty()) {
        // Ends when the client goes away or the gateway stops.
        while (stream->WriteAll(reply.repeat)) {
        }
        return;
      }
      if (reply.hang) {
        // Holds the connection open without a further answer, dropping what arrives, until the
        // client goes or Stop shuts the descriptor down.
        char buffer[4096];
        while (stream->Read(buffer, sizeof buffer) != 0) {
        }
        return;
      }
    }
  }

  GatewayHandler handler;
  Transport transport;
  std::string ca_file;
  std::string ca_folder;
#ifdef TESSALINE_HAVE_OPENSSL
  SSL_CTX* context = nullptr;
#endif
  std::mutex handler_mutex;
  mutable std::mutex requests_mutex;
  std::vector<GatewayRequest> requests;
  std::unique_ptr<Server> server;  // last: stopped before the rest goes
};

TestGateway::TestGateway(GatewayHandler handler, Transport transport)
    : impl_(std::make_unique<Impl>(std::move(handler), transport)) {}

TestGateway::~TestGateway() = default;

bool TestGateway::HttpsAvailable() {
#ifdef TESSALINE_HAVE_OPENSSL
  return true;
#else
  return false;
#endif
}

int TestGateway::port() const { return impl_->server->port(); }

std::string TestGateway::url() const {
  // The address is the same for each transport. With kHttpsOtherHost the certificate names
  // other.invalid alone, so a client that checks names refuses it.
  return std::string(impl_->transport == Transport::kHttp ? "http" : "https") + "://127.0.0.1:" +
         std::to_string(port());
}

const std::string& TestGateway::ca_file() const { return impl_->ca_file; }

const std::string& TestGateway::ca_folder() const { return impl_->ca_folder; }

std::vector<GatewayRequest> TestGateway::requests() const {
  // The copy is made under the lock, since connections may still be adding requests.
  std::lock_guard<std::mutex> lock(impl_->requests_mutex);
  return impl_->requests;
}

struct TestProxy::Impl {
  explicit Impl(Mode proxy_mode) : mode(proxy_mode) {
    server = std::make_unique<Server>([this](int fd) { Serve(fd); });
  }
  ~Impl() { server->Stop(); }

  void Serve(int fd) {
    PlainStream client(fd);
    std::string pending;
    std::optional<std::string> head = ReadHead(client, pending);
    if (!head) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // One head for each connection: later requests pass through Relay unrecorded, as does what a
      // tunnel carries.
      requests.push_back(*head);
    }
    if (mode == Mode::kRefuseAll) {
      client.WriteAll("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    GatewayRequest request = ParseRequest(*head);
    std::string authority;
    if (request.method == "CONNECT") {
      if (mode == Mode::kRefuseTunnels) {
        client.WriteAll("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        return;
      }
      authority = request.target;
    } else if (request.target.starts_with("http://")) {
      std::string_view rest = std::string_view(request.target).substr(7);
      authority = std::string(rest.substr(0, rest.find('/')));
      if (authority.find(':') == std::string::npos) authority += ":80";
    }
    int upstream = authority.empty() ? -1 : ConnectTo(authority);
    if (upstream < 0) {
      client.WriteAll("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    // Registered so that Stop can wake a Relay waiting on this side; when stopping has begun, the
    // descriptor is still ours to close.
    if (!server->Track(upstream)) {
      ::close(upstream);
      return;
    }
    PlainStream target(upstream);
    // A tunnel is confirmed to the client and its CONNECT goes no further. A plain request is
    // passed on unchanged, full URL included, which Routes allows for.
    bool ok = request.method == "CONNECT" ? client.WriteAll("HTTP/1.1 200 Connection established\r\n\r\n")
                                          : target.WriteAll(*head);
    // Bytes that arrived with the head, such as the start of a body, must reach the target before
    // Relay reads new ones.
    if (ok && target.WriteAll(pending)) Relay(fd, upstream);
    server->Close(upstream);
  }

  Mode mode;
  mutable std::mutex mutex;
  std::vector<std::string> requests;
  std::unique_ptr<Server> server;
};

TestProxy::TestProxy(Mode mode) : impl_(std::make_unique<Impl>(mode)) {}

TestProxy::~TestProxy() = default;

std::string TestProxy::url() const { return "http://127.0.0.1:" + std::to_string(impl_->server->port()); }

std::vector<std::string> TestProxy::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->requests;
}

}  // namespace tessaline::testing
