#include "gateway/http_client.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/error.h"
#include "base/format.h"
#include "base/unicode.h"
#include "gateway/curl_library.h"
#include "gateway/messages.h"

namespace tessaline {

namespace {

constexpr int kMaxRedirects = 50;
// A gateway that sends without end must not fill the memory; no real
// catalogue comes near this.
constexpr size_t kMaxBodyBytes = size_t{64} << 20;
static_assert(kMaxBodyBytes == 67108864 && gateway_messages::kBodyTooLarge.find("67108864") != std::string_view::npos,
              "kBodyTooLarge names the limit");

// Header names and schemes are short; `lower` is already in lower case.
bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && LowerAscii(text) == lower;
}

bool IsDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// --- Proxy variables ---------------------------------------------------------

std::optional<std::string> DefaultProxyPort(std::string_view scheme) {
  // Expects the scheme in lower case. The result also decides which proxy schemes are accepted,
  // since ParseProxyAddress drops an address whose scheme gets no port here.
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  if (scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h") return "1080";
  return std::nullopt;
}

std::optional<std::string> ParseProxyAddress(std::string_view value) {
  std::string_view text = TrimWhiteSpace(value);
  if (text.empty()) return std::nullopt;
  std::string scheme = "http";
  if (size_t separator = text.find("://"); separator != std::string_view::npos) {
    scheme = LowerAscii(text.substr(0, separator));
    text.remove_prefix(separator + 3);
  }
  std::optional<std::string> port = DefaultProxyPort(scheme);
  if (!port) return std::nullopt;
  std::string_view authority = text.substr(0, text.find_first_of("/?#"));
  std::string_view userinfo;
  // The last `@` ends the userinfo, so a password that contains one stays whole: `u:p@q@box` gives
  // `u:p@q` and `box`.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port_text;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port_text = rest.substr(1);
    }
  } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  if (host.empty() || host.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  // A colon with nothing after it (`box:`) keeps the scheme's default port. The limit of five
  // digits keeps atoi from overflowing; after it, `0` and `65536` are refused by range.
  if (!port_text.empty()) {
    if (!IsDigits(port_text) || port_text.size() > 5) return std::nullopt;
    int number = std::atoi(std::string(port_text).c_str());
    if (number < 1 || number > 65535) return std::nullopt;
    port = std::string(port_text);
  }
  std::string address = scheme + "://";
  if (!userinfo.empty()) address.append(userinfo).append("@");
  address.append(host).append(":").append(*port);
  return address;
}

std::optional<std::string> ProxyVariable(const GetEnvironment& get_env, const char* name) {
  const char* value = get_env(name);
  if (value == nullptr) return std::nullopt;
  return ParseProxyAddress(value);
}

// The first of the two names that is set and not blank.
std::optional<std::string> TextVariable(const GetEnvironment& get_env, const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    const char* value = get_env(name);
    if (value != nullptr && !IsBlank(value)) return std::string(value);
  }
  return std::nullopt;
}

std::string_view WithoutBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// --- URLs ----------------------------------------------------------------------

// The five components of a URI reference (RFC 3986, appendix B); a component
// that is absent differs from an empty one.
struct UriParts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

bool IsSchemeName(std::string_view text) {
  if (text.empty() || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  });
}

UriParts SplitUri(std::string_view text) {
  UriParts parts;
  // A colon ends a scheme only if it comes before any `/`, `?` or `#` and has a valid scheme name
  // in front. `v1/a:b` therefore stays a path, while `box:80` reads as scheme `box` with path
  // `80`.
  if (size_t colon = text.find_first_of(":/?#"); colon != std::string_view::npos && text[colon] == ':' &&
                                                  IsSchemeName(text.substr(0, colon))) {
    parts.scheme = LowerAscii(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  // The fragment is cut first, because a `?` after the `#` belongs to it: `a#b?c` has no query.
  if (size_t hash = text.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (size_t question = text.find('?'); question != std::string_view::npos) {
    parts.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  // Query and fragment are gone by now, so the authority runs to the next slash or to the end. In
  // `//box/v1` the slash is at 5, which gives the authority `box` and the path `/v1`.
  if (text.starts_with("//")) {
    size_t slash = text.find('/', 2);
    parts.authority = std::string(text.substr(2, slash == std::string_view::npos ? slash : slash - 2));
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  }
  parts.path = std::string(text);
  return parts;
}

std::string JoinUri(const UriParts& parts) {
  std::string text;
  if (parts.scheme) text += *parts.scheme + ":";
  if (parts.authority) text += "//" + *parts.authority;
  text += parts.path;
  if (parts.query) text += "?" + *parts.query;
  if (parts.fragment) text += "#" + *parts.fragment;
  return text;
}

// RFC 3986, 5.2.4.
std::string RemoveDotSegments(std::string_view input) {
  // Each pass moves one segment to the output or drops a dot segment. For `/a/b/../c` the output
  // grows to `/a/b`, then `/../` takes `/b` off again and leaves `/c` to read, which gives `/a/c`.
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      // With no slash left in the output, erasing from 0 empties it, so surplus `..` segments
      // cannot climb above the root.
      size_t last = output.rfind('/');
      output.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // The search starts past a leading slash, so that the slash moves along with its own segment
      // and every pass consumes at least one character.
      size_t next = input.find('/', input.starts_with('/') ? 1 : 0);
      output += input.substr(0, next);
      input = next == std::string_view::npos ? std::string_view() : input.substr(next);
    }
  }
  return output;
}

// RFC 3986, 5.2.2 (strict) with the merge of 5.2.3; `base` has a scheme.
UriParts ResolveReference(const UriParts& base, const UriParts& reference) {
  UriParts target;
  // The base's fragment is not inherited here; Get carries it over itself when it follows a
  // redirect.
  target.fragment = reference.fragment;
  if (reference.scheme) {
    target.scheme = reference.scheme;
    target.authority = reference.authority;
    target.path = RemoveDotSegments(reference.path);
    target.query = reference.query;
    return target;
  }
  target.scheme = base.scheme;
  if (reference.authority) {
    target.authority = reference.authority;
    target.path = RemoveDotSegments(reference.path);
    target.query = reference.query;
    return target;
  }
  target.authority = base.authority;
  if (reference.path.empty()) {
    target.path = base.path;
    target.query = reference.query ? reference.query : base.query;
    return target;
  }
  if (reference.path.starts_with('/')) {
    target.path = RemoveDotSegments(reference.path);
  } else if (base.authority && base.path.empty()) {
    target.path = RemoveDotSegments("/" + reference.path);
  } else {
    // What follows the base's last slash is replaced. Base path `/api/` with `v1/check` gives
    // `/api/v1/check`, but `/api` would give `/v1/check`, so relative targets depend on the slash
    // that the constructor appends to the endpoint.
    size_t slash = base.path.rfind('/');
    std::string merged = slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1);
    target.path = RemoveDotSegments(merged + reference.path);
  }
  target.query = reference.query;
  return target;
}

// Spaces, control characters and non-ASCII bytes cannot go on the wire as they are.
std::string PercentEncodeUnsafe(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // A `%` passes through, so text that is already encoded is not encoded twice: a space becomes
    // `%20`, and `%20` stays `%20`.
    if (byte <= 0x20 || byte >= 0x7F) {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    } else {
      encoded += c;
    }
  }
  return encoded;
}

// A registered name is case-insensitive, so its ASCII letters are lowered. An
// IP literal stays as written: a zone identifier names an interface, whose case
// counts. The escapes that libcurl left undecoded keep their bytes.
std::string LowerHostOf(std::string_view authority) {
  std::string text(authority);
  size_t at = text.rfind('@');
  size_t start = at == std::string::npos ? 0 : at + 1;
  if (text.compare(start, 1, "[") == 0) return text;
  size_t end = std::min(text.find(':', start), text.size());
  for (size_t i = start; i < end; ++i) {
    if (text[i] == '%') {
      i += 2;
    } else if (text[i] >= 'A' && text[i] <= 'Z') {
      text[i] = static_cast<char>(text[i] - 'A' + 'a');
    }
  }
  return text;
}

// An absolute URL that libcurl accepts, with what the client needs of it.
struct ParsedUrl {
  std::string text;    // normalised, with its fragment
  UriParts parts;      // of `text`
  std::string host;
  std::string wire;    // without the fragment, which is never sent
};

// Owns one libcurl URL handle. Copying is disabled because both copies would free the same handle
// in their destructors.
class UrlHandle {
 public:
  UrlHandle() : handle_(Curl().url()) {
    if (handle_ == nullptr) throw std::bad_alloc();
  }
  ~UrlHandle() { Curl().url_cleanup(handle_); }
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;

  bool Set(CURLUPart part, const char* content) {
    // Non-standard schemes are parsed too, so that they are refused by name
    // rather than as malformed.
    return Curl().url_set(handle_, part, content, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  }
  // libcurl allocates the string it hands out, so the text is copied and the original released
  // with curl_free. An absent part, such as a port that was not written, makes url_get return an
  // error code and so gives none.
  std::optional<std::string> Get(CURLUPart part) const {
    char* content = nullptr;
    if (Curl().url_get(handle_, part, &content, 0) != CURLUE_OK || content == nullptr) return std::nullopt;
    std::string text(content);
    Curl().free(content);
    return text;
  }

 private:
  CURLU* handle_;
};

std::optional<ParsedUrl> ParseAbsoluteUrl(UriParts parts) {
  if (!parts.scheme) return std::nullopt;
  parts.path = PercentEncodeUnsafe(parts.path);
  if (parts.query) parts.query = PercentEncodeUnsafe(*parts.query);
  if (parts.fragment) parts.fragment = PercentEncodeUnsafe(*parts.fragment);
  UrlHandle handle;
  if (!handle.Set(CURLUPART_URL, JoinUri(parts).c_str())) return std::nullopt;
  // The scheme's own port is left out, as if never written.
  if (std::optional<std::string> port = handle.Get(CURLUPART_PORT)) {
    if ((*parts.scheme == "http" && *port == "80") || (*parts.scheme == "https" && *port == "443")) {
      handle.Set(CURLUPART_PORT, nullptr);
    }
  }
  // After libcurl's parse, so that the host it decoded is the one lowered.
  UriParts normal = SplitUri(handle.Get(CURLUPART_URL).value_or(""));
  if (normal.authority) {
    std::string lowered = LowerHostOf(*normal.authority);
    if (lowered != *normal.authority) {
      normal.authority = std::move(lowered);
      if (!handle.Set(CURLUPART_URL, JoinUri(normal).c_str())) return std::nullopt;
    }
  }
  ParsedUrl url;
  url.text = handle.Get(CURLUPART_URL).value_or("");
  url.parts = SplitUri(url.text);
  url.host = handle.Get(CURLUPART_HOST).value_or("");
  handle.Set(CURLUPART_FRAGMENT, nullptr);
  url.wire = handle.Get(CURLUPART_URL).value_or("");
  if (url.text.empty() || url.wire.empty() || !url.parts.scheme) return std::nullopt;
  return url;
}

bool IsRedirect(int status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool IsHttpScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// The rest of a status line after the code and one space ("HTTP/1.1 404 Not Found").
std::string ReasonPhraseOf(std::string_view status_line) {
  size_t space = status_line.find(' ');
  if (space == std::string_view::npos) return std::string();
  std::string_view rest = status_line.substr(space + 1);
  // After the first space the code fills indexes 0 to 2, so index 3 must be a space and the phrase
  // starts at 4. A bare `200` gives an empty phrase.
  if (rest.size() <= 3 || rest[3] != ' ') return std::string();
  return std::string(rest.substr(4));
}

// What the callbacks gather of the answer being read.
struct Answer {
  std::string reason;
  std::optional<std::string> location;
  std::string body;
  bool body_too_large = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  Answer& answer = *static_cast<Answer*>(user);
  size_t length = size * count;
  if (length > kMaxBodyBytes - answer.body.size()) {
    // Taking fewer bytes than offered ends the transfer.
    answer.body_too_large = true;
    return 0;
  }
  answer.body.append(data, length);
  return length;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  Answer& answer = *static_cast<Answer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new answer begins (after an interim 1xx one): forget the last one.
    answer.reason = ReasonPhraseOf(line);
    answer.location.reset();
    return size * count;
  }
  size_t colon = line.find(':');
  // The first Location with a value wins. An empty one leaves the field unset, and without a
  // Location Get returns the answer as final.
  if (colon != std::string_view::npos && !answer.location &&
      EqualsIgnoringCase(line.substr(0, colon), "location")) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (!value.empty()) answer.location = std::string(value);
  }
  return size * count;
}

// to_chars writes the shortest text that reads back as the same number, whatever the locale: 30000
// ms gives `30` and 1500 ms gives `1.5`.
std::string SecondsText(std::chrono::milliseconds timeout) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(timeout.count()) / 1000.0);
  return std::string(buffer, result.ptr);
}

}  // namespace

// Fills each scheme's proxy from its own variable, lower case before upper, and falls back to the
// variable for all schemes. A value that ParseProxyAddress refuses counts as unset, so the next
// name is tried.
ProxySettings ReadProxySettings(const GetEnvironment& get_env) {
  ProxySettings settings;
  settings.Http = ProxyVariable(get_env, "http_proxy");
  // Under CGI a request's `Proxy` header arrives as HTTP_PROXY, so the upper-case name is not read
  // when GATEWAY_INTERFACE is set.
  if (!settings.Http && get_env("GATEWAY_INTERFACE") == nullptr) settings.Http = ProxyVariable(get_env, "HTTP_PROXY");
  settings.Https = ProxyVariable(get_env, "https_proxy");
  if (!settings.Https) settings.Https = ProxyVariable(get_env, "HTTPS_PROXY");
  if (!settings.Http || !settings.Https) {
    std::optional<std::string> all = ProxyVariable(get_env, "all_proxy");
    if (!all) all = ProxyVariable(get_env, "ALL_PROXY");
    if (!settings.Http) settings.Http = all;
    if (!settings.Https) settings.Https = all;
  }
  if (std::optional<std::string> list = TextVariable(get_env, "no_proxy", "NO_PROXY")) {
    std::string_view rest = *list;
    // Ends after the piece with no comma behind it. Blank entries are dropped, so `a, ,B` gives
    // `a` and `b`.
    for (;;) {
      size_t comma = rest.find(',');
      std::string_view entry = TrimWhiteSpace(rest.substr(0, comma));
      if (!entry.empty()) settings.Bypass.push_back(LowerAscii(entry));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return settings;
}

TrustSettings ReadTrustSettings(const GetEnvironment& get_env) {
  auto path = [&](const char* name) -> std::optional<std::string> {
    const char* value = get_env(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  };
  return TrustSettings{path("SSL_CERT_FILE"), path("SSL_CERT_DIR")};
}

// Gives the proxy for one hop, or none for a direct connection: when the scheme is neither http
// nor https, has no proxy set, or the host is on the bypass list. ReadProxySettings has already
// lowered the entries, so only the host is lowered here.
std::optional<std::string> ChooseProxy(const ProxySettings& settings, std::string_view scheme,
                                       std::string_view host) {
  const std::optional<std::string>* proxy = nullptr;
  if (EqualsIgnoringCase(scheme, "http")) {
    proxy = &settings.Http;
  } else if (EqualsIgnoringCase(scheme, "https")) {
    proxy = &settings.Https;
  } else {
    return std::nullopt;
  }
  if (!*proxy) return std::nullopt;
  std::string name = LowerAscii(WithoutBrackets(host));
  for (const std::string& bypass : settings.Bypass) {
    std::string_view entry = WithoutBrackets(bypass);
    if (entry.starts_with('.')) {
      // ".example.com" covers example.com itself and every host under it.
      if (std::string_view(name).ends_with(entry) || name == entry.substr(1)) return std::nullopt;
    } else if (name == entry) {
      return std::nullopt;
    }
  }
  return **proxy;
}

struct HttpClient::State {
  explicit State(const CurlLibrary& library) : curl(library) {}
  ~State() {
    // The handle goes before the lists, since it still refers to them. The lists may be null,
    // which curl_slist_free_all accepts.
    if (easy != nullptr) curl.easy_cleanup(easy);
    curl.slist_free_all(headers);
    curl.slist_free_all(proxy_headers);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  const CurlLibrary& curl;
  ParsedUrl base;
  std::chrono::milliseconds timeout{};
  std::string api_key;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* proxy_headers = nullptr;
  // Unset until the first Get that reaches the network step, which reads the environment once;
  // later changes to the variables go unseen.
  std::optional<ProxySettings> proxy;
  char error[CURL_ERROR_SIZE] = {};
  Answer answer;

  [[noreturn]] void ThrowTimeout(std::string inner) const {
    throw Error(ErrorKind::kTaskCanceled, Format(gateway_messages::kTimedOut, {SecondsText(timeout)}),
                std::make_shared<Error>(ErrorKind::kTimeout, std::move(inner)));
  }

  // One exchange: the request for `url` and its answer, read whole.
  HttpResponse Exchange(const ParsedUrl& url, bool with_key, std::chrono::steady_clock::time_point deadline);
};

HttpResponse HttpClient::State::Exchange(const ParsedUrl& url, bool with_key,
                                         std::chrono::steady_clock::time_point deadline) {
  auto remaining =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (remaining.count() <= 0) ThrowTimeout(std::string(gateway_messages::kOperationTimedOut));
  std::string proxy_address = ChooseProxy(*proxy, url.parts.scheme.value_or(""), url.host).value_or("");

  answer = Answer();
  error[0] = '\0';
  curl.easy_setopt(easy, CURLOPT_URL, url.wire.c_str());
  curl.easy_setopt(easy, CURLOPT_XOAUTH2_BEARER, with_key ? api_key.c_str() : nullptr);
  // An empty proxy also keeps libcurl from reading the environment itself.
  curl.easy_setopt(easy, CURLOPT_PROXY, proxy_address.c_str());
  curl.easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));

  CURLcode code = curl.easy_perform(easy);
  std::string detail = error[0] != '\0' ? std::string(error) : std::string(curl.easy_strerror(code));
  if (code == CURLE_OPERATION_TIMEDOUT) ThrowTimeout(detail);
  if (code == CURLE_FILESIZE_EXCEEDED || (code == CURLE_WRITE_ERROR && answer.body_too_large)) {
    throw Error(ErrorKind::kHttpRequest, std::string(gateway_messages::kBodyTooLarge));
  }
  if (code != CURLE_OK) throw Error(ErrorKind::kHttpRequest, detail);

  long status = 0;
  curl.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  HttpResponse response;
  response.StatusCode = static_cast<int>(status);
  response.ReasonPhrase = std::move(answer.reason);
  response.Body = std::move(answer.body);
  response.Url = url.text;
  return response;
}

HttpClient::HttpClient(std::string_view endpoint, std::string_view api_key, HttpClientOptions options)
    : state_(std::make_unique<State>(Curl())) {
  State& state = *state_;
  const CurlLibrary& curl = state.curl;
  std::optional<ParsedUrl> base = ParseAbsoluteUrl(SplitUri(std::string(endpoint) + "/"));
  if (!base) throw Error(ErrorKind::kUriFormat, std::string(gateway_messages::kInvalidUri));
  state.base = std::move(*base);
  state.timeout = options.Timeout;
  state.api_key = std::string(api_key);

  // "Accept:" with no value removes libcurl's default Accept header; the
  // empty Proxy-Connection does the same for the one it adds for proxies.
  state.headers = curl.slist_append(nullptr, "Accept:");
  if (state.headers != nullptr) state.headers = curl.slist_append(state.headers, "Proxy-Connection:");
  state.proxy_headers = curl.slist_append(nullptr, "Proxy-Connection:");
  if (state.headers == nullptr || state.proxy_headers == nullptr) throw std::bad_alloc();

  state.easy = curl.easy_init();
  if (state.easy == nullptr) throw Error(ErrorKind::kInvalidOperation, std::string(gateway_messages::kNoHandle));
  CURL* easy = state.easy;
  curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, state.error);
  curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl.easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Redirects are followed in Get, hop by hop, so that the key is dropped and
  // the fragment and scheme rules are ours.
  curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // The cookie engine on, reading no file: cookies live in this handle only.
  curl.easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  curl.easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl.easy_setopt(easy, CURLOPT_HTTPHEADER, state.headers);
  // libcurl's own bearer header goes right after Host, ahead of the cookies;
  // Exchange sets the token, or none once a redirect has been followed.
  curl.easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BEARER));
  // The proxy is chosen in Exchange; an explicit empty list keeps libcurl
  // from reading no_proxy itself.
  curl.easy_setopt(easy, CURLOPT_NOPROXY, "");
  // The key never goes into a CONNECT request to a proxy.
  curl.easy_setopt(easy, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  curl.easy_setopt(easy, CURLOPT_PROXYHEADER, state.proxy_headers);
  curl.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // A declared Content-Length past the limit fails before the body is read;
  // OnBody holds the limit for a body of unknown length.
  curl.easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
  curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
  curl.easy_setopt(easy, CURLOPT_WRITEDATA, &state.answer);
  curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl.easy_setopt(easy, CURLOPT_HEADERDATA, &state.answer);
}

HttpClient::~HttpClient() = default;

const std::string& HttpClient::base_address() const { return state_->base.text; }

HttpResponse HttpClient::Get(std::string_view target) {
  State& state = *state_;
  auto deadline = std::chrono::steady_clock::now() + state.timeout;
  std::optional<ParsedUrl> url = ParseAbsoluteUrl(ResolveReference(state.base.parts, SplitUri(target)));
  if (!url) throw Error(ErrorKind::kUriFormat, std::string(gateway_messages::kInvalidUri));
  std::string scheme = url->parts.scheme.value_or("");
  if (!IsHttpScheme(scheme)) {
    throw Error(ErrorKind::kNotSupported, Format(gateway_messages::kSchemeNotSupported, {scheme}));
  }
  const std::string& key = state.api_key;
  if (std::any_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    throw Error(ErrorKind::kHttpRequest, std::string(gateway_messages::kHeaderNotAscii));
  }
  // libcurl writes the key into the header as it is; a line end would end it.
  if (key.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    throw Error(ErrorKind::kHttpRequest, std::string(gateway_messages::kHeaderNewLine));
  }
  if (!state.proxy) {
    GetEnvironment get_env = [](const char* name) { return std::getenv(name); };
    state.proxy = ReadProxySettings(get_env);
    // A location left unnamed keeps the default that libcurl was built with.
    TrustSettings trust = ReadTrustSettings(get_env);
    if (trust.File) state.curl.easy_setopt(state.easy, CURLOPT_CAINFO, trust.File->c_str());
    if (trust.Folder) state.curl.easy_setopt(state.easy, CURLOPT_CAPATH, trust.Folder->c_str());
  }

  bool with_key = true;
  for (int redirects = 0;; ++redirects) {
    HttpResponse response = state.Exchange(*url, with_key, deadline);
    const std::optional<std::string>& location = state.answer.location;
    if (!IsRedirect(response.StatusCode) || !location || redirects == kMaxRedirects) return response;
    UriParts next_parts = ResolveReference(url->parts, SplitUri(*location));
    if (!next_parts.fragment) next_parts.fragment = url->parts.fragment;
    std::optional<ParsedUrl> next = ParseAbsoluteUrl(std::move(next_parts));
    if (!next) return response;
    std::string next_scheme = next->parts.scheme.value_or("");
    // Never from https to a weaker scheme, nor to one this client cannot speak.
    if (!IsHttpScheme(next_scheme) || (scheme == "https" && next_scheme != "https")) return response;
    url = std::move(next);
    scheme = std::move(next_scheme);
    // The key is for the gateway that was asked, not for wherever it points.
    with_key = false;
  }
}

}  // namespace tessaline
