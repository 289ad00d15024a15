#include "gateway/http_client.h"

#include <map>

#include <gtest/gtest.h>

#include "base/error.h"
#include "tests/support/caught_error.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/test_gateway.h"

namespace tessaline {
namespace {

using testing::Answer;
using testing::CaughtError;
using testing::ClosedPort;
using testing::GatewayReply;
using testing::GatewayRequest;
using testing::Routes;
using testing::ScopedEnvironment;
using testing::TestGateway;
using testing::TestProxy;

GatewayReply Redirect(int status, std::string_view location) {
  return Answer(std::to_string(status) + " Moved", "", "Location: " + std::string(location) + "\r\n");
}

// The request the client must send to the test gateway, byte for byte.
std::string ExpectedHead(const TestGateway& gateway, std::string_view target, std::string_view extra = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(gateway.port()) +
         "\r\n" + std::string(extra) + "\r\n";
}

std::string Bearer(std::string_view key) { return "Authorization: Bearer " + std::string(key) + "\r\n"; }

// Every test runs with the machine's proxy variables out of the way.
class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() { environment_.ClearProxyVariables(); }
  ScopedEnvironment environment_;
};

class HttpsClientTest : public HttpClientTest {
 protected:
  void SetUp() override {
    if (!TestGateway::HttpsAvailable()) GTEST_SKIP() << "no OpenSSL for the HTTPS test gateway";
  }
};

TEST_F(HttpClientTest, SendsOnlyTheRequestLineHostAndAuthorization) {
  struct Case {
    std::string endpoint_path;
    std::string target;
  };
  const Case kCases[] = {
      {"", "/v1/check"},
      {"/api", "/api/v1/check"},
      {"/a/b", "/a/b/v1/check"},
      {"/my api", "/my%20api/v1/check"},
      {"/api?x=1", "/v1/check"},  // the "/" joins the query, and the reference replaces "api"
      {"/x/./y/../z", "/x/z/v1/check"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.endpoint_path);
    TestGateway gateway(Routes({}), TestGateway::Transport::kHttp);
    HttpClient client(gateway.url() + c.endpoint_path, "key-123");
    client.Get("v1/check");
    std::vector<GatewayRequest> requests = gateway.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].raw, ExpectedHead(gateway, c.target, Bearer("key-123")));
  }
}

TEST_F(HttpClientTest, KeyGoesIntoTheHeaderExactlyAsGiven) {
  TestGateway gateway(Routes({{"/v1/check", Answer("204 No Content")}}));
  HttpClient client(gateway.url(), "  spaced key\t");
  EXPECT_EQ(client.Get("v1/check").StatusCode, 204);
  ASSERT_EQ(gateway.requests().size(), 1u);
  EXPECT_EQ(gateway.requests()[0].raw, ExpectedHead(gateway, "/v1/check", "Authorization: Bearer   spaced key\t\r\n"));
}

TEST_F(HttpClientTest, StatusCodeReasonPhraseAndBody) {
  struct Case {
    std::string reply;
    int status;
    std::string reason;
    std::string body;
  };
  const Case kCases[] = {
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nabc", 404, "Not Found", "abc"},
      {"HTTP/1.1 503\r\nContent-Length: 0\r\n\r\n", 503, "", ""},
      {"HTTP/1.1 503 \r\nContent-Length: 0\r\n\r\n", 503, "", ""},
      {"HTTP/1.1 200  two  spaces \r\nContent-Length: 0\r\n\r\n", 200, " two  spaces ", ""},
      {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi", 200, "OK", "hi"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 200, "OK", "abcde"},
      // An interim answer is not the final one.
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx", 201, "Created", "x"},
      // Answers are never decompressed.
      {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\n\x1f\x8b\x08\x08", 200, "OK",
       "\x1f\x8b\x08\x08"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.reply);
    TestGateway gateway([&](const GatewayRequest&) { return GatewayReply{c.reply}; });
    HttpClient client(gateway.url(), "k");
    HttpResponse response = client.Get("v1/models");
    EXPECT_EQ(response.StatusCode, c.status);
    EXPECT_EQ(response.ReasonPhrase, c.reason);
    EXPECT_EQ(response.Body, c.body);
  }
}

TEST_F(HttpClientTest, BodyEndsWhenTheGatewayClosesWithoutLength) {
  TestGateway gateway([](const GatewayRequest&) {
    return GatewayReply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it", true};
  });
  HttpClient client(gateway.url(), "k");
  EXPECT_EQ(client.Get("v1/models").Body, "all of it");
}

TEST_F(HttpClientTest, RedirectIsFollowedWithoutAuthorization) {
  TestGateway gateway(Routes({{"/v1/check", Redirect(302, "/moved")}, {"/moved", Answer("200 OK", "fine")}}));
  HttpClient client(gateway.url(), "secret");
  HttpResponse response = client.Get("v1/check");
  EXPECT_EQ(response.StatusCode, 200);
  EXPECT_EQ(response.Body, "fine");
  EXPECT_EQ(response.Url, gateway.url() + "/moved");
  // The next request of the client carries the key again.
  client.Get("v1/models");
  std::vector<GatewayRequest> requests = gateway.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].raw, ExpectedHead(gateway, "/v1/check", Bearer("secret")));
  EXPECT_EQ(requests[1].raw, ExpectedHead(gateway, "/moved"));
  EXPECT_EQ(requests[2].raw, ExpectedHead(gateway, "/v1/models", Bearer("secret")));
}

TEST_F(HttpClientTest, RedirectStatusesThatAreFollowed) {
  struct Case {
    int status;
    bool followed;
  };
  const Case kCases[] = {{300, true},  {301, true},  {302, true},  {303, true},  {307, true},
                         {308, true},  {304, false}, {305, false}, {306, false}, {201, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    TestGateway gateway(Routes({{"/v1/check", Redirect(c.status, "/next")}, {"/next", Answer("200 OK")}}));
    HttpClient client(gateway.url(), "k");
    EXPECT_EQ(client.Get("v1/check").StatusCode, c.followed ? 200 : c.status);
    std::vector<GatewayRequest> requests = gateway.requests();
    ASSERT_EQ(requests.size(), c.followed ? 2u : 1u);
    // A GET stays a GET, 303 included.
    if (c.followed) {
      EXPECT_EQ(requests[1].raw, ExpectedHead(gateway, "/next"));
    }
  }
}

TEST_F(HttpClientTest, RedirectWithoutLocationIsTheFinalAnswer) {
  for (std::string headers : {"", "Location: \r\n"}) {
    TestGateway gateway(Routes({{"/v1/check", Answer("302 Found", "", headers)}}));
    HttpClient client(gateway.url(), "k");
    HttpResponse response = client.Get("v1/check");
    EXPECT_EQ(response.StatusCode, 302);
    EXPECT_EQ(response.ReasonPhrase, "Found");
    EXPECT_EQ(gateway.requests().size(), 1u);
  }
}

TEST_F(HttpClientTest, RelativeLocationsResolveAgainstTheCurrentUrl) {
  struct Case {
    std::string location;
    std::string target;
  };
  const Case kCases[] = {
      {"d", "/a/b/d"},
      {"./d/", "/a/b/d/"},
      {"../x?q=1", "/a/x?q=1"},
      {"../../../../x", "/x"},
      {"/abs/path", "/abs/path"},
      {"?q=2", "/a/b/c?q=2"},
      {"#frag", "/a/b/c"},
      {"caf\xC3\xA9 menu", "/a/b/caf%C3%A9%20menu"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.location);
    int calls = 0;
    TestGateway gateway([&](const GatewayRequest&) {
      return calls++ == 0 ? Redirect(301, c.location) : Answer("200 OK");
    });
    HttpClient client(gateway.url() + "/a/b", "k");
    EXPECT_EQ(client.Get("c").StatusCode, 200);
    std::vector<GatewayRequest> requests = gateway.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, c.target);
  }
}

TEST_F(HttpClientTest, NetworkPathAndAbsoluteLocationsLeaveForTheNamedServer) {
  TestGateway second(Routes({{"/there", Answer("200 OK", "second")}}));
  std::string authority = "127.0.0.1:" + std::to_string(second.port());
  for (std::string location : {"//" + authority + "/there", "http://" + authority + "/there"}) {
    SCOPED_TRACE(location);
    TestGateway first(Routes({{"/v1/check", Redirect(307, location)}}));
    HttpClient client(first.url(), "k");
    EXPECT_EQ(client.Get("v1/check").Body, "second");
  }
  std::vector<GatewayRequest> requests = second.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].raw, ExpectedHead(second, "/there"));
}

TEST_F(HttpClientTest, FragmentIsCarriedAlongRedirects) {
  TestGateway gateway(Routes({{"/v1/check", Redirect(302, "/b#part")},
                              {"/b", Redirect(302, "/c")},
                              {"/c", Redirect(302, "/d#other")},
                              {"/d", Redirect(302, "/e")},
                              {"/e", Answer("200 OK")}}));
  HttpClient client(gateway.url(), "k");
  HttpResponse response = client.Get("v1/check");
  EXPECT_EQ(response.StatusCode, 200);
  EXPECT_EQ(response.Url, gateway.url() + "/e#other");
  // The fragment never goes on the wire.
  std::vector<GatewayRequest> requests = gateway.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[1].raw, ExpectedHead(gateway, "/b"));
  EXPECT_EQ(requests[2].raw, ExpectedHead(gateway, "/c"));
}

TEST_F(HttpClientTest, AtMostFiftyRedirectsAreFollowed) {
  // /r/N redirects to /r/N+1 while N is below `last`, and /r/last answers 200.
  struct Case {
    int last;
    int status;
    size_t requests;
  };
  const Case kCases[] = {{50, 200, 51}, {51, 302, 51}, {1000, 302, 51}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.last);
    TestGateway gateway([&](const GatewayRequest& request) {
      int n = request.target == "/v1/check" ? 0 : std::stoi(request.target.substr(3));
      return n < c.last ? Redirect(302, "/r/" + std::to_string(n + 1)) : Answer("200 OK");
    });
    HttpClient client(gateway.url(), "k");
    HttpResponse response = client.Get("v1/check");
    EXPECT_EQ(response.StatusCode, c.status);
    EXPECT_EQ(gateway.requests().size(), c.requests);
  }
}

TEST_F(HttpClientTest, RedirectToAnotherSchemeIsNotFollowed) {
  TestGateway gateway(Routes({{"/v1/check", Redirect(302, "ftp://127.0.0.1/file")}}));
  HttpClient client(gateway.url(), "k");
  EXPECT_EQ(client.Get("v1/check").StatusCode, 302);
  EXPECT_EQ(gateway.requests().size(), 1u);
}

TEST_F(HttpsClientTest, HttpsRedirectsStayOnHttps) {
  TestGateway plain(Routes({{"/plain", Answer("200 OK", "plain")}}));
  TestGateway secure(Routes({{"/secure", Answer("200 OK", "secure")}}), TestGateway::Transport::kHttps);
  TestGateway origin(Routes({{"/to-http", Redirect(302, plain.url() + "/plain")},
                             {"/to-https", Redirect(302, secure.url() + "/secure")}}),
                     TestGateway::Transport::kHttps);
  HttpClientOptions options;
  options.CaFile = origin.ca_file();
  HttpClient client(origin.url(), "k", options);

  HttpResponse refused = client.Get("to-http");
  EXPECT_EQ(refused.StatusCode, 302);
  EXPECT_TRUE(plain.requests().empty());

  HttpResponse followed = client.Get("to-https");
  EXPECT_EQ(followed.Body, "secure");
  ASSERT_EQ(secure.requests().size(), 1u);
  EXPECT_EQ(secure.requests()[0].raw, ExpectedHead(secure, "/secure"));
  ASSERT_EQ(origin.requests().size(), 2u);
  EXPECT_EQ(origin.requests()[1].raw, ExpectedHead(origin, "/to-https", Bearer("k")));
}

TEST_F(HttpsClientTest, HttpRedirectsMayGoToHttps) {
  TestGateway secure(Routes({{"/secure", Answer("200 OK", "secure")}}), TestGateway::Transport::kHttps);
  TestGateway origin(Routes({{"/v1/check", Redirect(301, secure.url() + "/secure")}}));
  HttpClientOptions options;
  options.CaFile = secure.ca_file();
  HttpClient client(origin.url(), "k", options);
  EXPECT_EQ(client.Get("v1/check").Body, "secure");
}

TEST_F(HttpsClientTest, UntrustedCertificateIsARequestError) {
  TestGateway gateway(Routes({{"/v1/check", Answer("200 OK")}}), TestGateway::Transport::kHttps);
  HttpClient client(gateway.url(), "k");
  Error error = CaughtError([&] { client.Get("v1/check"); });
  EXPECT_EQ(error.kind(), ErrorKind::kHttpRequest);
  EXPECT_EQ(error.message(), "SSL certificate problem: self-signed certificate");
  EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(HttpsClientTest, CertificateForAnotherHostIsARequestError) {
  TestGateway gateway(Routes({{"/v1/check", Answer("200 OK")}}), TestGateway::Transport::kHttpsOtherHost);
  HttpClientOptions options;
  options.CaFile = gateway.ca_file();  // trusted, but not for this host
  HttpClient client(gateway.url(), "k", options);
  Error error = CaughtError([&] { client.Get("v1/check"); });
  EXPECT_EQ(error.kind(), ErrorKind::kHttpRequest);
  EXPECT_EQ(error.message(), "SSL: no alternative certificate subject name matches target host name '127.0.0.1'");
  EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(HttpsClientTest, TrustedCertificateForLocalhostServes) {
  TestGateway gateway(Routes({{"/v1/check", Answer("200 OK")}}), TestGateway::Transport::kHttps);
  HttpClientOptions options;
  options.CaFile = gateway.ca_file();
  HttpClient client("https://localhost:" + std::to_string(gateway.port()), "k", options);
  EXPECT_EQ(client.Get("v1/check").StatusCode, 200);
  ASSERT_EQ(gateway.requests().size(), 1u);
  EXPECT_EQ(gateway.requests()[0].raw, "GET /v1/check HTTP/1.1\r\nHost: localhost:" +
                                           std::to_string(gateway.port()) + "\r\n" + Bearer("k") + "\r\n");
}

TEST_F(HttpClientTest, CookiesLastForTheClientsLifetime) {
  TestGateway gateway(Routes({{"/v1/check", Answer("200 OK", "", "Set-Cookie: session=abc; Path=/\r\n")},
                              {"/v1/models", Answer("200 OK", "[]")}}));
  {
    HttpClient client(gateway.url(), "k");
    client.Get("v1/check");
    client.Get("v1/models");
  }
  HttpClient later(gateway.url(), "k");
  later.Get("v1/models");
  std::vector<GatewayRequest> requests = gateway.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].raw, ExpectedHead(gateway, "/v1/models", Bearer("k") + "Cookie: session=abc\r\n"));
  EXPECT_EQ(requests[2].raw, ExpectedHead(gateway, "/v1/models", Bearer("k")));
}

TEST_F(HttpClientTest, CookieSetByARedirectIsSentOnTheNextHop) {
  TestGateway gateway(Routes({{"/v1/check", Answer("302 Found", "", "Location: /next\r\nSet-Cookie: hop=1; Path=/\r\n")},
                              {"/next", Answer("200 OK")}}));
  HttpClient client(gateway.url(), "k");
  client.Get("v1/check");
  ASSERT_EQ(gateway.requests().size(), 2u);
  EXPECT_EQ(gateway.requests()[1].raw, ExpectedHead(gateway, "/next", "Cookie: hop=1\r\n"));
}

TEST_F(HttpClientTest, TimeOutIsACancellationWithATimeOutInside) {
  struct Case {
    std::string name;
    testing::GatewayHandler handler;
  };
  const Case kCases[] = {
      {"never answers", [](const GatewayRequest&) { return GatewayReply{"", false, true}; }},
      {"body never ends",
       [](const GatewayRequest&) { return GatewayReply{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", false, true}; }},
      {"after a redirect",
       [](const GatewayRequest& request) {
         return request.target == "/v1/check" ? Redirect(302, "/slow") : GatewayReply{"", false, true};
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestGateway gateway(c.handler);
    HttpClientOptions options;
    options.Timeout = std::chrono::milliseconds(250);
    HttpClient client(gateway.url(), "k", options);
    Error error = CaughtError([&] { client.Get("v1/check"); });
    EXPECT_EQ(error.kind(), ErrorKind::kTaskCanceled);
    EXPECT_EQ(error.message(),
              "The request was canceled due to the configured HttpClient.Timeout of 0.25 seconds elapsing.");
    ASSERT_NE(error.inner(), nullptr);
    EXPECT_EQ(error.inner()->kind(), ErrorKind::kTimeout);
  }
}

TEST_F(HttpClientTest, TimeOutMessageNamesWholeSeconds) {
  TestGateway gateway([](const GatewayRequest&) { return GatewayReply{"", false, true}; });
  HttpClientOptions options;
  options.Timeout = std::chrono::seconds(1);
  HttpClient client(gateway.url(), "k", options);
  Error error = CaughtError([&] { client.Get("v1/check"); });
  EXPECT_EQ(error.message(),
            "The request was canceled due to the configured HttpClient.Timeout of 1 seconds elapsing.");
}

TEST_F(HttpClientTest, RequestErrors) {
  int closed = ClosedPort();
  TestGateway cut([](const GatewayRequest&) {
    return GatewayReply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true};
  });
  TestGateway garbage([](const GatewayRequest&) { return GatewayReply{"garbage\r\n\r\n", true}; });
  TestGateway silent([](const GatewayRequest&) { return GatewayReply{"", true}; });
  struct Case {
    std::string endpoint;
    std::string message_start;  // libcurl's own words
  };
  const Case kCases[] = {
      {"http://127.0.0.1:" + std::to_string(closed),
       "Failed to connect to 127.0.0.1 port " + std::to_string(closed) + " after "},
      {"http://nonexistent.invalid", "Could not resolve host: nonexistent.invalid"},
      {cut.url(), "transfer closed with 7 bytes remaining to read"},
      {garbage.url(), "Received HTTP/0.9 when not allowed"},
      {silent.url(), "Empty reply from server"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.endpoint);
    HttpClient client(c.endpoint, "the-key");
    Error error = CaughtError([&] { client.Get("v1/check"); });
    EXPECT_EQ(error.kind(), ErrorKind::kHttpRequest);
    EXPECT_TRUE(error.message().starts_with(c.message_start)) << error.message();
    EXPECT_EQ(error.message().find("the-key"), std::string::npos);
  }
}

TEST_F(HttpClientTest, NonAsciiKeyIsRefusedBeforeSending) {
  TestGateway gateway(Routes({}));
  HttpClient client(gateway.url(), "k\xC3\xA9y");
  Error error = CaughtError([&] { client.Get("v1/check"); });
  EXPECT_EQ(error.kind(), ErrorKind::kHttpRequest);
  EXPECT_EQ(error.message(), "Request headers must contain only ASCII characters.");
  EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(HttpClientTest, KeyThatWouldBreakTheHeaderIsRefusedBeforeSending) {
  TestGateway gateway(Routes({}));
  for (std::string key : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    HttpClient client(gateway.url(), key);
    Error error = CaughtError([&] { client.Get("v1/check"); });
    EXPECT_EQ(error.kind(), ErrorKind::kHttpRequest);
    EXPECT_EQ(error.message(), "Request headers must not contain new-line or NUL characters.");
  }
  EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(HttpClientTest, SchemeOtherThanHttpIsNotSupported) {
  const std::pair<std::string, std::string> kCases[] = {
      {"ftp://127.0.0.1", "The 'ftp' scheme is not supported."},
      {"FTP://127.0.0.1/path", "The 'ftp' scheme is not supported."},
      {"gopher://example.com", "The 'gopher' scheme is not supported."},
  };
  for (const auto& [endpoint, message] : kCases) {
    SCOPED_TRACE(endpoint);
    HttpClient client(endpoint, "k");
    Error error = CaughtError([&] { client.Get("v1/check"); });
    EXPECT_EQ(error.kind(), ErrorKind::kNotSupported);
    EXPECT_EQ(error.message(), message);
  }
}

TEST_F(HttpClientTest, EndpointThatIsNotAnAbsoluteUrlIsRefused) {
  for (std::string endpoint : {"", "example.com", "gateway.example.com/api", "/local/path", "localhost:8080",
                               "http://", "https://exa mple.com", "http://host:99999", "1http://host"}) {
    SCOPED_TRACE(endpoint);
    Error error = CaughtError([&] { HttpClient client(endpoint, "k"); });
    EXPECT_EQ(error.kind(), ErrorKind::kUriFormat);
    EXPECT_EQ(error.message(), "Invalid URI: The format of the URI could not be determined.");
  }
}

TEST_F(HttpClientTest, BaseAddressIsTheEndpointAndASlash) {
  const std::pair<std::string, std::string> kCases[] = {
      {"https://gateway.example.com", "https://gateway.example.com/"},
      {"HTTPS://gateway.example.com:8443/api", "https://gateway.example.com:8443/api/"},
      {"https://gateway.example.com:443", "https://gateway.example.com/"},
      {"http://gateway.example.com:80/x", "http://gateway.example.com/x/"},
      {"http://gateway.example.com:443", "http://gateway.example.com:443/"},
      {"http://[::1]:8080", "http://[::1]:8080/"},
  };
  for (const auto& [endpoint, base] : kCases) {
    EXPECT_EQ(HttpClient(endpoint, "k").base_address(), base);
  }
}

// --- Proxy choice ----------------------------------------------------------------

TEST(ChooseProxy, Table) {
  using Environment = std::map<std::string, std::string>;
  struct Case {
    Environment env;
    std::string scheme;
    std::string host;
    std::optional<std::string> proxy;
  };
  const Case kCases[] = {
      {{}, "http", "gw.example", std::nullopt},
      {{}, "https", "gw.example", std::nullopt},
      {{{"http_proxy", "http://p:3128"}}, "http", "gw.example", "http://p:3128"},
      {{{"http_proxy", "http://p:3128"}}, "https", "gw.example", std::nullopt},
      {{{"HTTP_PROXY", "p:3128"}}, "http", "gw.example", "http://p:3128"},
      {{{"http_proxy", "lower:1"}, {"HTTP_PROXY", "upper:2"}}, "http", "gw.example", "http://lower:1"},
      // A CGI script must not take the proxy from the request's Proxy header.
      {{{"HTTP_PROXY", "upper:2"}, {"GATEWAY_INTERFACE", "CGI/1.1"}}, "http", "gw.example", std::nullopt},
      {{{"HTTP_PROXY", "upper:2"}, {"GATEWAY_INTERFACE", ""}}, "http", "gw.example", std::nullopt},
      {{{"http_proxy", "lower:1"}, {"GATEWAY_INTERFACE", "CGI/1.1"}}, "http", "gw.example", "http://lower:1"},
      {{{"https_proxy", "s:1"}, {"HTTPS_PROXY", "S:2"}}, "https", "gw.example", "http://s:1"},
      {{{"HTTPS_PROXY", "https://S:2"}}, "https", "gw.example", "https://S:2"},
      {{{"HTTPS_PROXY", "S:2"}, {"GATEWAY_INTERFACE", "x"}}, "https", "gw.example", "http://S:2"},
      {{{"all_proxy", "a:1"}}, "http", "gw.example", "http://a:1"},
      {{{"all_proxy", "a:1"}}, "https", "gw.example", "http://a:1"},
      {{{"ALL_PROXY", "A:1"}}, "https", "gw.example", "http://A:1"},
      {{{"all_proxy", "a:1"}, {"ALL_PROXY", "A:1"}}, "http", "gw.example", "http://a:1"},
      {{{"all_proxy", "a:1"}, {"https_proxy", "s:1"}}, "https", "gw.example", "http://s:1"},
      {{{"all_proxy", "a:1"}, {"https_proxy", "s:1"}}, "http", "gw.example", "http://a:1"},
      {{{"HTTP_PROXY", "u:1"}, {"GATEWAY_INTERFACE", "x"}, {"all_proxy", "a:1"}}, "http", "gw.example",
       "http://a:1"},
      // Blank or unreadable values count as unset.
      {{{"http_proxy", ""}, {"HTTP_PROXY", "upper:2"}}, "http", "gw.example", "http://upper:2"},
      {{{"https_proxy", "  "}, {"all_proxy", "a:1"}}, "https", "gw.example", "http://a:1"},
      {{{"https_proxy", "ftp://x:1"}}, "https", "gw.example", std::nullopt},
      {{{"https_proxy", "x:notaport"}}, "https", "gw.example", std::nullopt},
      // Address forms: default ports, credentials, a path dropped, IPv6.
      {{{"http_proxy", "proxy.example"}}, "http", "gw.example", "http://proxy.example:80"},
      {{{"http_proxy", "https://proxy.example/"}}, "http", "gw.example", "https://proxy.example:443"},
      {{{"http_proxy", "socks5://proxy.example"}}, "http", "gw.example", "socks5://proxy.example:1080"},
      {{{"http_proxy", " http://user:pw@proxy.example:8080/path "}}, "http", "gw.example",
       "http://user:pw@proxy.example:8080"},
      {{{"http_proxy", "[::1]:3128"}}, "http", "gw.example", "http://[::1]:3128"},
      // The bypass list.
      {{{"http_proxy", "p:1"}, {"no_proxy", "gw.example"}}, "http", "gw.example", std::nullopt},
      {{{"http_proxy", "p:1"}, {"no_proxy", "other, GW.Example "}}, "http", "gw.EXAMPLE", std::nullopt},
      {{{"http_proxy", "p:1"}, {"no_proxy", "example"}}, "http", "gw.example", "http://p:1"},
      {{{"http_proxy", "p:1"}, {"no_proxy", ".example"}}, "http", "gw.example", std::nullopt},
      {{{"http_proxy", "p:1"}, {"no_proxy", ".example"}}, "http", "example", std::nullopt},
      {{{"http_proxy", "p:1"}, {"no_proxy", ".example"}}, "http", "notexample", "http://p:1"},
      {{{"http_proxy", "p:1"}, {"NO_PROXY", "gw.example"}}, "http", "gw.example", std::nullopt},
      {{{"http_proxy", "p:1"}, {"no_proxy", "other"}, {"NO_PROXY", "gw.example"}}, "http", "gw.example",
       "http://p:1"},
      {{{"http_proxy", "p:1"}, {"no_proxy", ""}, {"NO_PROXY", "gw.example"}}, "http", "gw.example", std::nullopt},
      {{{"http_proxy", "p:1"}, {"no_proxy", "::1"}}, "http", "[::1]", std::nullopt},
      {{{"https_proxy", "p:1"}, {"no_proxy", "gw.example"}}, "https", "gw.example", std::nullopt},
  };
  for (const Case& c : kCases) {
    std::string trace = c.scheme + "://" + c.host;
    for (const auto& [name, value] : c.env) trace += " " + name + "=" + value;
    SCOPED_TRACE(trace);
    ProxySettings settings = ReadProxySettings([&](const char* name) -> const char* {
      auto found = c.env.find(name);
      return found == c.env.end() ? nullptr : found->second.c_str();
    });
    EXPECT_EQ(ChooseProxy(settings, c.scheme, c.host), c.proxy);
  }
}

TEST_F(HttpClientTest, ForwardsHttpRequestsThroughTheProxy) {
  TestGateway gateway(Routes({{"/v1/check", Answer("200 OK", "via proxy")}}));
  TestProxy proxy;
  environment_.Set("http_proxy", proxy.url());
  HttpClient client(gateway.url(), "k");
  EXPECT_EQ(client.Get("v1/check").Body, "via proxy");
  std::string absolute_head = "GET " + gateway.url() + "/v1/check HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(gateway.port()) + "\r\n" + Bearer("k") + "\r\n";
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0], absolute_head);
  ASSERT_EQ(gateway.requests().size(), 1u);
  EXPECT_EQ(gateway.requests()[0].raw, absolute_head);
}

TEST_F(HttpClientTest, HostWithTheDefaultPortHasNoPort) {
  // The proxy cannot reach these hosts, but it shows what the client asked for.
  TestProxy proxy;
  environment_.Set("http_proxy", proxy.url());
  for (std::string endpoint : {"http://gateway.invalid", "http://gateway.invalid:80"}) {
    HttpClient client(endpoint, "k");
    EXPECT_EQ(client.Get("v1/check").StatusCode, 502);
  }
  ASSERT_EQ(proxy.requests().size(), 2u);
  for (const std::string& head : proxy.requests()) {
    EXPECT_EQ(head, "GET http://gateway.invalid/v1/check HTTP/1.1\r\nHost: gateway.invalid\r\n" + Bearer("k") +
                        "\r\n");
  }
}

TEST_F(HttpsClientTest, TunnelsHttpsThroughTheProxyWithoutTheKey) {
  TestGateway gateway(Routes({{"/v1/check", Answer("200 OK", "tunnelled")}}), TestGateway::Transport::kHttps);
  TestProxy proxy;
  environment_.Set("https_proxy", proxy.url());
  environment_.Set("http_proxy", "http://127.0.0.1:1");  // the wrong one for https
  HttpClientOptions options;
  options.CaFile = gateway.ca_file();
  HttpClient client(gateway.url(), "k", options);
  EXPECT_EQ(client.Get("v1/check").Body, "tunnelled");
  std::string authority = "127.0.0.1:" + std::to_string(gateway.port());
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0], "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
  ASSERT_EQ(gateway.requests().size(), 1u);
  EXPECT_EQ(gateway.requests()[0].raw, ExpectedHead(gateway, "/v1/check", Bearer("k")));
}

TEST_F(HttpsClientTest, RefusedTunnelIsARequestError) {
  TestGateway gateway(Routes({}), TestGateway::Transport::kHttps);
  TestProxy proxy(TestProxy::Mode::kRefuseTunnels);
  environment_.Set("HTTPS_PROXY", proxy.url());
  HttpClient client(gateway.url(), "k");
  Error error = CaughtError([&] { client.Get("v1/check"); });
  EXPECT_EQ(error.kind(), ErrorKind::kHttpRequest);
  EXPECT_EQ(error.message(), "CONNECT tunnel failed, response 403");
  EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(HttpClientTest, BypassedHostAndUnsetVariablesGoDirect) {
  TestGateway gateway(Routes({{"/v1/check", Answer("200 OK")}}));
  TestProxy proxy;
  environment_.Set("http_proxy", proxy.url());
  environment_.Set("no_proxy", "localhost, 127.0.0.1");
  HttpClient bypassed(gateway.url(), "k");
  EXPECT_EQ(bypassed.Get("v1/check").StatusCode, 200);
  environment_.Set("http_proxy", std::nullopt);
  environment_.Set("no_proxy", std::nullopt);
  environment_.Set("HTTP_PROXY", proxy.url());
  environment_.Set("GATEWAY_INTERFACE", "CGI/1.1");
  HttpClient cgi(gateway.url(), "k");
  EXPECT_EQ(cgi.Get("v1/check").StatusCode, 200);
  EXPECT_TRUE(proxy.requests().empty());
  EXPECT_EQ(gateway.requests().size(), 2u);
}

TEST_F(HttpClientTest, ProxyIsChosenAtTheFirstRequest) {
  TestGateway gateway(Routes({{"/v1/check", Answer("200 OK")}}));
  TestProxy proxy;
  HttpClient client(gateway.url(), "k");
  environment_.Set("http_proxy", proxy.url());  // after creation, before the first request
  client.Get("v1/check");
  environment_.Set("http_proxy", std::nullopt);  // too late: the choice is made
  client.Get("v1/check");
  std::vector<GatewayRequest> requests = gateway.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Both came through the proxy, in absolute form.
  EXPECT_EQ(requests[0].target, gateway.url() + "/v1/check");
  EXPECT_EQ(requests[1].target, gateway.url() + "/v1/check");
}

}  // namespace
}  // namespace tessaline
