/*
 * Checks HttpClient over local connections, with TestGateway as the server and TestProxy as the
 * proxy, mostly by comparing the received request text byte for byte. The tests cover how a URL is
 * built and normalised, redirects, cookies, the body limit, time-outs, TLS trust and the choice of
 * proxy. ReadTrustSettings, ReadProxySettings and ChooseProxy are also run as tables over a
 * made-up environment, with no network. Tests that change real environment variables do so before
 * the request that is meant to see them, because a client settles its proxy at its first request.
 */
#include "gateway/http_client.h"

#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "tests/support/caught_error.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/test_gateway.h"

namespace tessaline {
namespace {

using testing::Answer;
using testing::CaughtError;
using testing::ChunkedAnswer;
using testing::ClosedPort;
using testing::EndlessAnswer;
using testing::GatewayReply;
using testing::GatewayRequest;
using testing::Routes;
using testing::ScopedEnvironment;
using testing::TestGateway;
using testing::TestProxy;

// The location goes into the header unchanged, so a case can pass relative, non-ASCII or empty
// references just as a server might send them.
GatewayReply Redirect(int status, std::string_view location) {
  return Answer(std::to_string(status) + " Moved", "", "Location: " + std::string(location) + "\r\n");
}

// The request the client must send to the test gateway, byte for byte.
std::string ExpectedHead(const TestGateway& gateway, std::string_view target, std::string_view extra = "") {
  // `extra` must consist of complete header lines, each with its own CRLF; the last CRLF here ends
  // the head. Called without `extra`, it describes a request that carries no key, which is what
  // the redirect tests rely on.
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(gateway.port()) +
         "\r\n" + std::string(extra) + "\r\n";
}

// A full header line with its CRLF, ready to be passed as `extra`. The key is not trimmed.
std::string Bearer(std::string_view key) { return "Authorization: Bearer " + std::string(key) + "\r\n"; }

// Every test runs with the machine's proxy and certificate variables out of the way.
class HttpClientTest : public ::testing::Test {
 protected:
  // A proxy variable of the machine would divert the requests to the test gateways, and a
  // certificate variable could change which certificates are trusted.
  HttpClientTest() {
    environment_.ClearProxyVariables();
    environment_.Set("SSL_CERT_FILE", std::nullopt);
    environment_.Set("SSL_CERT_DIR", std::nullopt);
  }
  ScopedEnvironment environment_;
};

// For tests that need a gateway with TLS. A skip raised in SetUp keeps the test's body from
// running, so the bodies need no check of their own.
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
  // A slash is added to the endpoint and "v1/check" is resolved against the result. For "/api?x=1"
  // the slash lands in the query, so the path's last segment is "api" and the reference replaces
  // it. Dot segments are folded: "/x/./y/../z" becomes "/x/z".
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
    // No route is needed, since the test looks at the request and not at the answer's status.
    TestGateway gateway(Routes({}), TestGateway::Transport::kHttp);
    HttpClient client(gateway.url() + c.endpoint_path, "key-123");
    client.Get("v1/check");
    std::vector<GatewayRequest> requests = gateway.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].raw, ExpectedHead(gateway, c.target, Bearer("key-123")));
  }
}

// The expected line has three blanks after Bearer: one separator and the key's own two. The
// trailing tab survives as well.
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
  // One blank after the status code is the separator and the rest is the phrase, so two blanks
  // leave " two  spaces " with its leading and trailing blank. The chunked reply joins chunks of 3
  // and 2 bytes into "abcde".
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
    // Sends the reply's bytes as written, so that odd status lines reach the client unchanged.
    TestGateway gateway([&](const GatewayRequest&) { return GatewayReply{c.reply}; });
    HttpClient client(gateway.url(), "k");
    HttpResponse response = client.Get("v1/models");
    EXPECT_EQ(response.StatusCode, c.status);
    EXPECT_EQ(response.ReasonPhrase, c.reason);
    EXPECT_EQ(response.Body, c.body);
  }
}

// With neither a length nor chunks, closing the connection marks the end of the body. This must
// count as a complete answer and not as a transfer that was cut off.
TEST_F(HttpClientTest, BodyEndsWhenTheGatewayClosesWithoutLength) {
  TestGateway gateway([](const GatewayRequest&) {
    return GatewayReply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it", true};
  });
  HttpClient client(gateway.url(), "k");
  EXPECT_EQ(client.Get("v1/models").Body, "all of it");
}

// 64 × 1,048,576 = 67,108,864 bytes, the figure named in the message below.
constexpr size_t kBodyLimit = size_t{64} << 20;
// The bare message, without the kind in front, because it is compared with Error::message().
constexpr const char* kBodyTooLarge = "The response body exceeds the limit of 67108864 bytes (64 MiB).";

// The framings of a body, each of which must meet the limit.
const struct Framing {
  const char* name;
  // A plain function pointer is enough, since the lambdas below capture nothing.
  GatewayReply (*reply)(const std::string& body);
} kFramings[] = {
    {"declared length", [](const std::string& body) { return Answer("200 OK", body); }},
    {"chunked", [](const std::string& body) { return ChunkedAnswer("200 OK", body); }},
    {"until the gateway closes",
     [](const std::string& body) { return GatewayReply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body, true}; }},
};

// The limit is inclusive: a body of exactly 67,108,864 bytes must arrive whole however its end is
// marked.
TEST_F(HttpClientTest, BodyOfTheLimitIsReadWhole) {
  const std::string body(kBodyLimit, 'x');
  for (const Framing& framing : kFramings) {
    SCOPED_TRACE(framing.name);
    TestGateway gateway(Routes({{"/v1/check", framing.reply(body)}}));
    HttpClient client(gateway.url(), "k");
    HttpResponse response = client.Get("v1/check");
    EXPECT_EQ(response.Body.size(), body.size());
    EXPECT_TRUE(response.Body == body);  // not EXPECT_EQ: a failure would print 64 MiB
  }
}

TEST_F(HttpClientTest, BodyPastTheLimitIsARequestError) {
  // One byte past the limit, the smallest body that has to be refused.
  const std::string body(kBodyLimit + 1, 'x');
  struct Case {
    std::string name;
    GatewayReply reply;
  };
  std::vector<Case> cases;
  for (const Framing& framing : kFramings) cases.push_back({framing.name, framing.reply(body)});
  // The limit holds for the body of a redirect too: the error comes up although /v1/models would
  // have given a small answer.
  cases.push_back({"of a redirect", Answer("302 Found", body, "Location: /v1/models\r\n")});
  // Refused on its header alone: the body never comes, so only the time-out could end a read.
  cases.push_back({"declared only", GatewayReply{"HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\n", false, true}});
  // Has no declared size to refuse and no end to wait for, so the client must count while it
  // reads.
  cases.push_back({"without end", EndlessAnswer()});
  // Each case makes two requests with one client. The second shows that breaking off a body leaves
  // no state behind that spoils the next answer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGateway gateway(Routes({{"/v1/check", c.reply}, {"/v1/models", Answer("200 OK", "small")}}));
    HttpClientOptions options;
    options.Timeout = std::chrono::seconds(20);  // far beyond what reading to the limit takes
    HttpClient client(gateway.url(), "k", options);
    Error error = CaughtError([&] { client.Get("v1/check"); });
    EXPECT_EQ(error.kind(), ErrorKind::kHttpRequest);
    EXPECT_EQ(error.message(), kBodyTooLarge);
    // The client stays usable for the next request.
    EXPECT_EQ(client.Get("v1/models").Body, "small");
  }
}

// The key goes to the first URL but not to the redirect's target, even though that is the same
// server. Dropping it lasts for that one hop chain: the client's next request has the key again.
TEST_F(HttpClientTest, RedirectIsFollowedWithoutAuthorization) {
  TestGateway gateway(Routes({{"/v1/check", Redirect(302, "/moved")}, {"/moved", Answer("200 OK", "fine")}}));
  HttpClient client(gateway.url(), "secret");
  HttpResponse response = client.Get("v1/check");
  EXPECT_EQ(response.StatusCode, 200);
  EXPECT_EQ(response.Body, "fine");
  // Url names where the final answer came from, not the address first asked for.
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
  // 300 counts as a redirect here, next to the usual 301, 302, 303, 307 and 308. The others carry
  // a Location too, and it must be ignored: the first answer is returned as it is.
  const Case kCases[] = {{300, true},  {301, true},  {302, true},  {303, true},  {307, true},
                         {308, true},  {304, false}, {305, false}, {306, false}, {201, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    TestGateway gateway(Routes({{"/v1/check", Redirect(c.status, "/next")}, {"/next", Answer("200 OK")}}));
    HttpClient client(gateway.url(), "k");
    EXPECT_EQ(client.Get("v1/check").StatusCode, c.followed ? 200 : c.status);
    std::vector<GatewayRequest> requests = gateway.requests();
    // An assertion, because requests[1] is read below when the redirect was followed.
    ASSERT_EQ(requests.size(), c.followed ? 2u : 1u);
    // A GET stays a GET, 303 included.
    if (c.followed) {
      EXPECT_EQ(requests[1].raw, ExpectedHead(gateway, "/next"));
    }
  }
}

TEST_F(HttpClientTest, RedirectWithoutLocationIsTheFinalAnswer) {
  // A Location header with an empty value is treated like a missing one, instead of as a reference
  // to the current URL.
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
  // The current URL's path is "/a/b/c", so "d" replaces "c", and "../x" goes up from "/a/b/" to
  // "/a/x". Surplus ".." steps stop at the root. A query alone keeps the path, and a fragment
  // alone asks for the same path again. Blanks and non-ASCII bytes are percent-encoded.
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
    // The first request gets the redirect and later ones get 200 whatever their path, so a wrongly
    // resolved target shows up in the comparison below and not as a failed request.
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

// "//host/path" takes the scheme of the current URL, while the second form names its own. Both
// must leave the first server for the second.
TEST_F(HttpClientTest, NetworkPathAndAbsoluteLocationsLeaveForTheNamedServer) {
  TestGateway second(Routes({{"/there", Answer("200 OK", "second")}}));
  std::string authority = "127.0.0.1:" + std::to_string(second.port());
  for (std::string location : {"//" + authority + "/there", "http://" + authority + "/there"}) {
    SCOPED_TRACE(location);
    // A new first gateway for each location; `second` is shared by both rounds, which is why it
    // ends up with two requests.
    TestGateway first(Routes({{"/v1/check", Redirect(307, location)}}));
    HttpClient client(first.url(), "k");
    EXPECT_EQ(client.Get("v1/check").Body, "second");
  }
  std::vector<GatewayRequest> requests = second.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].raw, ExpectedHead(second, "/there"));
}

TEST_F(HttpClientTest, FragmentIsCarriedAlongRedirects) {
  // A Location without a fragment inherits the current one, and one with a fragment replaces it.
  // So "part" is carried over from /b to /c, "other" takes its place at /d, and /e still has it.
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
  // Fifty redirects make 1 + 50 = 51 requests. With `last` at 51, the 51st answer is again a
  // redirect; it is not followed but returned, so the caller sees 302 and no error. A longer chain
  // ends at the same count.
  const Case kCases[] = {{50, 200, 51}, {51, 302, 51}, {1000, 302, 51}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.last);
    TestGateway gateway([&](const GatewayRequest& request) {
      // The first request counts as step 0; for the others substr(3) drops "/r/" and leaves the
      // number.
      int n = request.target == "/v1/check" ? 0 : std::stoi(request.target.substr(3));
      return n < c.last ? Redirect(302, "/r/" + std::to_string(n + 1)) : Answer("200 OK");
    });
    HttpClient client(gateway.url(), "k");
    HttpResponse response = client.Get("v1/check");
    EXPECT_EQ(response.StatusCode, c.status);
    EXPECT_EQ(gateway.requests().size(), c.requests);
  }
}

// An endpoint with this scheme raises an error, but a redirect to it does not: the 302 is handed
// back as the final answer.
TEST_F(HttpClientTest, RedirectToAnotherSchemeIsNotFollowed) {
  TestGateway gateway(Routes({{"/v1/check", Redirect(302, "ftp://127.0.0.1/file")}}));
  HttpClient client(gateway.url(), "k");
  EXPECT_EQ(client.Get("v1/check").StatusCode, 302);
  EXPECT_EQ(gateway.requests().size(), 1u);
}

// A redirect may not step down from HTTPS to HTTP, so the 302 is returned and the plain server
// sees nothing. Moving to another HTTPS server is allowed, without the key.
TEST_F(HttpsClientTest, HttpsRedirectsStayOnHttps) {
  TestGateway plain(Routes({{"/plain", Answer("200 OK", "plain")}}));
  TestGateway secure(Routes({{"/secure", Answer("200 OK", "secure")}}), TestGateway::Transport::kHttps);
  TestGateway origin(Routes({{"/to-http", Redirect(302, plain.url() + "/plain")},
                             {"/to-https", Redirect(302, secure.url() + "/secure")}}),
                     TestGateway::Transport::kHttps);
  // Both HTTPS gateways must be covered by this one file, since the second redirect leads to a
  // handshake with `secure`.
  environment_.Set("SSL_CERT_FILE", origin.ca_file());
  HttpClient client(origin.url(), "k");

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

// The opposite direction, from HTTP up to HTTPS, is followed. The trust file matters although the
// endpoint itself is plain HTTP.
TEST_F(HttpsClientTest, HttpRedirectsMayGoToHttps) {
  TestGateway secure(Routes({{"/secure", Answer("200 OK", "secure")}}), TestGateway::Transport::kHttps);
  TestGateway origin(Routes({{"/v1/check", Redirect(301, secure.url() + "/secure")}}));
  environment_.Set("SSL_CERT_FILE", secure.ca_file());
  HttpClient client(origin.url(), "k");
  EXPECT_EQ(client.Get("v1/check").Body, "secure");
}

// No trust file is set, so the handshake fails. The empty request list shows that the key was not
// sent before the certificate had been checked.
TEST_F(HttpsClientTest, UntrustedCertificateIsARequestError) {
  TestGateway gateway(Routes({{"/v1/check", Answer("200 OK")}}), TestGateway::Transport::kHttps);
  HttpClient client(gateway.url(), "k");
  Error error = CaughtError([&] { client.Get("v1/check"); });
  EXPECT_EQ(error.kind(), ErrorKind::kHttpRequest);
  EXPECT_EQ(error.message(), "SSL certificate problem: self-signed certificate");
  EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(HttpsClientTest, CertificateForAnotherHostIsARequestError) {
  // This transport presents a certificate for some other host, so trust in its issuer alone must
  // not be enough.
  TestGateway gateway(Routes({{"/v1/check", Answer("200 OK")}}), TestGateway::Transport::kHttpsOtherHost);
  environment_.Set("SSL_CERT_FILE", gateway.ca_file());  // trusted, but not for this host
  HttpClient client(gateway.url(), "k");
  Error error = CaughtError([&] { client.Get("v1/check"); });
  EXPECT_EQ(error.kind(), ErrorKind::kHttpRequest);
  EXPECT_EQ(error.message(), "SSL: no alternative certificate subject name matches target host name '127.0.0.1'");
  EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(HttpsClientTest, TrustedCertificateForLocalhostServes) {
  TestGateway gateway(Routes({{"/v1/check", Answer("200 OK")}}), TestGateway::Transport::kHttps);
  environment_.Set("SSL_CERT_FILE", gateway.ca_file());
  HttpClient client("https://localhost:" + std::to_string(gateway.port()), "k");
  EXPECT_EQ(client.Get("v1/check").StatusCode, 200);
  ASSERT_EQ(gateway.requests().size(), 1u);
  EXPECT_EQ(gateway.requests()[0].raw, "GET /v1/check HTTP/1.1\r\nHost: localhost:" +
                                           std::to_string(gateway.port()) + "\r\n" + Bearer("k") + "\r\n");
}

TEST_F(HttpsClientTest, CertificateAuthoritiesComeFromTheEnvironment) {
  TestGateway gateway(Routes({{"/v1/check", Answer("200 OK")}}), TestGateway::Transport::kHttps);
  // A path that does not exist, inside the gateway's own CA folder.
  std::string missing = gateway.ca_folder() + "/missing.pem";
  struct Case {
    std::string name;
    std::optional<std::string> file;
    std::optional<std::string> folder;
    std::string error;  // empty: trusted
  };
  // Either variable on its own is enough, and the folder value may be a colon-separated list in
  // which a missing folder is passed over. When neither names the test CA, the certificate counts
  // as self-signed. A bundle file that is missing is an error of its own and names the path.
  const Case kCases[] = {
      {"bundle", gateway.ca_file(), std::nullopt, ""},
      {"hashed folder", std::nullopt, gateway.ca_folder(), ""},
      {"both", gateway.ca_file(), gateway.ca_folder(), ""},
      {"list of folders", std::nullopt, gateway.ca_folder() + "/none:" + gateway.ca_folder(), ""},
      // An empty value keeps the default rather than naming no file at all.
      {"empty bundle beside the folder", "", gateway.ca_folder(), ""},
      {"both empty", "", "", "SSL certificate problem: self-signed certificate"},
      {"folder of another name", std::nullopt, gateway.ca_folder() + "/none",
       "SSL certificate problem: self-signed certificate"},
      {"missing bundle", missing, std::nullopt, "error setting certificate file: " + missing},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    environment_.Set("SSL_CERT_FILE", c.file);
    environment_.Set("SSL_CERT_DIR", c.folder);
    // Created after the variables are set, and anew for each case, so no trust setting carries
    // over from the case before.
    HttpClient client(gateway.url(), "k");
    if (c.error.empty()) {
      EXPECT_EQ(client.Get("v1/check").StatusCode, 200);
    } else {
      Error error = CaughtError([&] { client.Get("v1/check"); });
      EXPECT_EQ(error.kind(), ErrorKind::kHttpRequest);
      EXPECT_EQ(error.message(), c.error);
    }
  }
}

// Covers the reading step by itself: an empty value counts as unset, a folder list is passed on in
// one piece, and blanks are kept.
TEST(ReadTrustSettings, Table) {
  using Environment = std::map<std::string, std::string>;
  struct Case {
    Environment env;
    std::optional<std::string> file;
    std::optional<std::string> folder;
  };
  const Case kCases[] = {
      {{}, std::nullopt, std::nullopt},
      {{{"SSL_CERT_FILE", "/ca/bundle.pem"}}, "/ca/bundle.pem", std::nullopt},
      {{{"SSL_CERT_DIR", "/ca/certs:/more"}}, std::nullopt, "/ca/certs:/more"},
      {{{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}}, std::nullopt, std::nullopt},
      // Paths are not trimmed: a blank is a name like any other.
      {{{"SSL_CERT_FILE", " a "}, {"SSL_CERT_DIR", " "}}, " a ", " "},
  };
  for (const Case& c : kCases) {
    // Behaves like getenv, with null for an unset name. The pointer refers to a string inside
    // c.env, which outlives the call.
    TrustSettings settings = ReadTrustSettings([&](const char* name) -> const char* {
      auto found = c.env.find(name);
      return found == c.env.end() ? nullptr : found->second.c_str();
    });
    EXPECT_EQ(settings.File, c.file);
    EXPECT_EQ(settings.Folder, c.folder);
  }
}

// The host is lowered wherever it is sent, while the path keeps its case. Both routes exist, so
// "/API" wrongly lowered would show in the target.
TEST_F(HttpClientTest, HostIsSentInLowerCase) {
  TestGateway gateway(Routes({{"/v1/check", Answer("200 OK")}, {"/API/v1/check", Answer("200 OK")}}));
  std::string port = std::to_string(gateway.port());
  struct Case {
    std::string endpoint;
    std::string host;
    std::string target;
  };
  const Case kCases[] = {
      {"http://LOCALHOST:" + port, "localhost:" + port, "/v1/check"},
      {"HTTP://LocalHost:" + port + "/API", "localhost:" + port, "/API/v1/check"},  // the path keeps its case
      {"http://127.0.0.1:" + port, "127.0.0.1:" + port, "/v1/check"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.endpoint);
    HttpClient client(c.endpoint, "k");
    EXPECT_EQ(client.Get("v1/check").StatusCode, 200);
    // The gateway is shared by all cases, so the newest request is the one that belongs to this
    // case.
    GatewayRequest request = gateway.requests().back();
    EXPECT_EQ(request.Header("Host"), c.host);
    EXPECT_EQ(request.target, c.target);
  }
}

// Lowering applies to a redirect's target too, both in the Host header and in the Url that is
// reported.
TEST_F(HttpClientTest, RedirectToAnUpperCaseHostSendsItInLowerCase) {
  TestGateway second(Routes({{"/there", Answer("200 OK")}}));
  std::string port = std::to_string(second.port());
  TestGateway first(Routes({{"/v1/check", Redirect(302, "http://LocalHost:" + port + "/there")}}));
  HttpClient client(first.url(), "k");
  HttpResponse response = client.Get("v1/check");
  EXPECT_EQ(response.StatusCode, 200);
  EXPECT_EQ(response.Url, "http://localhost:" + port + "/there");
  ASSERT_EQ(second.requests().size(), 1u);
  EXPECT_EQ(second.requests()[0].Header("Host"), "localhost:" + port);
}

TEST_F(HttpClientTest, CookiesLastForTheClientsLifetime) {
  TestGateway gateway(Routes({{"/v1/check", Answer("200 OK", "", "Set-Cookie: session=abc; Path=/\r\n")},
                              {"/v1/models", Answer("200 OK", "[]")}}));
  {
    // The block ends this client's life before `later` is created. Its second request sends the
    // cookie back; the new client starts without one.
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

// A cookie from the redirect's own answer is already used on the next hop. Unlike the key, it is
// not held back there.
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
  // The limit covers the whole exchange: waiting for the first byte, waiting for the rest of a
  // body (3 of 9 bytes arrive), and waiting for a later hop after a redirect that was answered at
  // once.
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
    // 250 ms appears as "0.25 seconds" in the message.
    options.Timeout = std::chrono::milliseconds(250);
    HttpClient client(gateway.url(), "k", options);
    Error error = CaughtError([&] { client.Get("v1/check"); });
    EXPECT_EQ(error.kind(), ErrorKind::kTaskCanceled);
    EXPECT_EQ(error.message(),
              "The request was canceled due to the configured HttpClient.Timeout of 0.25 seconds elapsing.");
    // Stops here if there is no inner error, because the next line dereferences it.
    ASSERT_NE(error.inner(), nullptr);
    EXPECT_EQ(error.inner()->kind(), ErrorKind::kTimeout);
  }
}

// One second reads "1 seconds": no decimals are added, and the word stays plural.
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
  // Declares 10 bytes, sends 3 and closes, so 7 are missing in the expected message.
  TestGateway cut([](const GatewayRequest&) {
    return GatewayReply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true};
  });
  // Has no status line, so libcurl takes it for an HTTP/0.9 answer, which the client does not
  // allow.
  TestGateway garbage([](const GatewayRequest&) { return GatewayReply{"garbage\r\n\r\n", true}; });
  // Closes without sending a byte, which is reported as an empty reply and not as an empty body.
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
    // A prefix comparison, because the refused connection's message goes on after "after " with a
    // time that varies.
    EXPECT_TRUE(error.message().starts_with(c.message_start)) << error.message();
    // Messages may end up in a log, so the key must not appear in them.
    EXPECT_EQ(error.message().find("the-key"), std::string::npos);
  }
}

// The constructor takes the key as it is and the request is what fails. The gateway sees nothing,
// so the check comes before anything is sent.
TEST_F(HttpClientTest, NonAsciiKeyIsRefusedBeforeSending) {
  TestGateway gateway(Routes({}));
  HttpClient client(gateway.url(), "k\xC3\xA9y");
  Error error = CaughtError([&] { client.Get("v1/check"); });
  EXPECT_EQ(error.kind(), ErrorKind::kHttpRequest);
  EXPECT_EQ(error.message(), "Request headers must contain only ASCII characters.");
  EXPECT_TRUE(gateway.requests().empty());
}

// A line break in the key would end the Authorization header and start another one, as the first
// key tries with X-Injected. Such keys are refused whole; nothing is stripped or escaped.
TEST_F(HttpClientTest, KeyThatWouldBreakTheHeaderIsRefusedBeforeSending) {
  TestGateway gateway(Routes({}));
  // The third key needs its explicit length of 3, because a plain C string would end at the NUL
  // and leave just "a".
  for (std::string key : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    HttpClient client(gateway.url(), key);
    Error error = CaughtError([&] { client.Get("v1/check"); });
    EXPECT_EQ(error.kind(), ErrorKind::kHttpRequest);
    EXPECT_EQ(error.message(), "Request headers must not contain new-line or NUL characters.");
  }
  EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(HttpClientTest, SchemeOtherThanHttpIsNotSupported) {
  // The message gives the scheme in lower case even when the endpoint spells it FTP.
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

// Unlike an unsupported scheme, this fails in the constructor, before there is a client that could
// send a request.
TEST_F(HttpClientTest, EndpointThatIsNotAnAbsoluteUrlIsRefused) {
  // The list includes a host without a scheme, a scheme without a host, a blank in the host, a
  // port above 65535 and a scheme that starts with a digit. "localhost:8080" is refused too,
  // although it looks like a host and a port.
  for (std::string endpoint : {"", "example.com", "gateway.example.com/api", "/local/path", "localhost:8080",
                               "http://", "https://exa mple.com", "http://host:99999", "1http://host"}) {
    SCOPED_TRACE(endpoint);
    Error error = CaughtError([&] { HttpClient client(endpoint, "k"); });
    EXPECT_EQ(error.kind(), ErrorKind::kUriFormat);
    EXPECT_EQ(error.message(), "Invalid URI: The format of the URI could not be determined.");
  }
}

TEST_F(HttpClientTest, BaseAddressIsTheEndpointAndASlash) {
  // A port is dropped when it is the default of its own scheme, so 443 goes with https but stays
  // with http. The slash is added at the very end, even after a query. Lowering covers ASCII
  // letters only: in the last case the X changes and the two bytes before it stay.
  const std::pair<std::string, std::string> kCases[] = {
      {"https://gateway.example.com", "https://gateway.example.com/"},
      {"HTTPS://gateway.example.com:8443/api", "https://gateway.example.com:8443/api/"},
      {"https://gateway.example.com:443", "https://gateway.example.com/"},
      {"http://gateway.example.com:80/x", "http://gateway.example.com/x/"},
      {"http://gateway.example.com:443", "http://gateway.example.com:443/"},
      {"http://[::1]:8080", "http://[::1]:8080/"},
      // A registered name is lowered, and nothing else: IP literals, user
      // information, path and query keep their case.
      {"https://Gateway.EXAMPLE.com/API?Q=A", "https://gateway.example.com/API?Q=A/"},
      {"http://USER:PW@Host.Example:8080", "http://USER:PW@host.example:8080/"},
      {"http://[FE80::1%25ETH0]", "http://[FE80::1%25ETH0]/"},
      {"http://%41BC.example", "http://abc.example/"},  // decoded first, then lowered
      {"http://GATEWAY.\xC3\x89X", "http://gateway.\xC3\x89x/"},
  };
  for (const auto& [endpoint, base] : kCases) {
    // Only the address is built and no request is made, so these hosts need not exist.
    EXPECT_EQ(HttpClient(endpoint, "k").base_address(), base);
  }
}

// --- Proxy choice ----------------------------------------------------------------

TEST(ChooseProxy, Table) {
  using Environment = std::map<std::string, std::string>;
  // One environment, one target and the proxy it should lead to; no value means a direct
  // connection.
  struct Case {
    Environment env;
    std::string scheme;
    std::string host;
    std::optional<std::string> proxy;
  };
  // The scheme's own variable comes before all_proxy, and lower case comes before upper case. With
  // GATEWAY_INTERFACE present, even if empty, HTTP_PROXY is ignored, but http_proxy and
  // HTTPS_PROXY still count. In no_proxy, ".example" matches gw.example and example itself but not
  // notexample, while "example" without the dot does not match gw.example.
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
    // Puts the whole environment into the trace, since the cases have no names and differ by
    // little.
    for (const auto& [name, value] : c.env) trace += " " + name + "=" + value;
    SCOPED_TRACE(trace);
    // Null stands for an unset variable, which has to differ from an empty one: an empty
    // GATEWAY_INTERFACE still disables HTTP_PROXY.
    ProxySettings settings = ReadProxySettings([&](const char* name) -> const char* {
      auto found = c.env.find(name);
      return found == c.env.end() ? nullptr : found->second.c_str();
    });
    // Reading and choosing are separate steps: the settings come from the environment once, and
    // the choice then depends on scheme and host.
    EXPECT_EQ(ChooseProxy(settings, c.scheme, c.host), c.proxy);
  }
}

// For plain HTTP the proxy gets the request with the absolute URL, key included. The gateway is
// expected to receive the same text, so the test proxy passes the head on unchanged.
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
  // Port 80 is the default for http, so both spellings must produce the same head, without a port
  // in the URL or in the Host header.
  for (std::string endpoint : {"http://gateway.invalid", "http://gateway.invalid:80"}) {
    HttpClient client(endpoint, "k");
    // The 502 is the proxy's own answer for a host it cannot reach. To the client it is an
    // ordinary status and not an error.
    EXPECT_EQ(client.Get("v1/check").StatusCode, 502);
  }
  ASSERT_EQ(proxy.requests().size(), 2u);
  for (const std::string& head : proxy.requests()) {
    EXPECT_EQ(head, "GET http://gateway.invalid/v1/check HTTP/1.1\r\nHost: gateway.invalid\r\n" + Bearer("k") +
                        "\r\n");
  }
}

// For HTTPS the proxy sees just a CONNECT with host and port. The key travels inside the tunnel,
// in the request that the gateway receives with a relative target.
TEST_F(HttpsClientTest, TunnelsHttpsThroughTheProxyWithoutTheKey) {
  TestGateway gateway(Routes({{"/v1/check", Answer("200 OK", "tunnelled")}}), TestGateway::Transport::kHttps);
  TestProxy proxy;
  environment_.Set("https_proxy", proxy.url());
  // If the client picked the variable by the wrong scheme, it would try port 1 and the request
  // would fail.
  environment_.Set("http_proxy", "http://127.0.0.1:1");  // the wrong one for https
  environment_.Set("SSL_CERT_FILE", gateway.ca_file());
  HttpClient client(gateway.url(), "k");
  EXPECT_EQ(client.Get("v1/check").Body, "tunnelled");
  std::string authority = "127.0.0.1:" + std::to_string(gateway.port());
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0], "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
  ASSERT_EQ(gateway.requests().size(), 1u);
  EXPECT_EQ(gateway.requests()[0].raw, ExpectedHead(gateway, "/v1/check", Bearer("k")));
}

// When the proxy answers the CONNECT with 403, that is not taken for the gateway's status: it
// becomes a request error, and the gateway is never contacted.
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
  // The list is split at commas and the blank before the second name is ignored; the second name
  // is the one that matches.
  environment_.Set("no_proxy", "localhost, 127.0.0.1");
  HttpClient bypassed(gateway.url(), "k");
  EXPECT_EQ(bypassed.Get("v1/check").StatusCode, 200);
  environment_.Set("http_proxy", std::nullopt);
  environment_.Set("no_proxy", std::nullopt);
  environment_.Set("HTTP_PROXY", proxy.url());
  // Marks the process as a CGI script, so HTTP_PROXY, the one proxy variable set at this point, is
  // ignored.
  environment_.Set("GATEWAY_INTERFACE", "CGI/1.1");
  // A new client is needed here, because the first one has already settled on a direct connection.
  HttpClient cgi(gateway.url(), "k");
  EXPECT_EQ(cgi.Get("v1/check").StatusCode, 200);
  EXPECT_TRUE(proxy.requests().empty());
  EXPECT_EQ(gateway.requests().size(), 2u);
}

// Setting the variable after the constructor still has an effect, and removing it after the first
// request has none, so the choice is made once and kept for the client's later requests.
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
  // An absolute target is the sign of the proxy: a direct request would show plain "/v1/check"
  // here.
  EXPECT_EQ(requests[1].target, gateway.url() + "/v1/check");
}

}  // namespace
}  // namespace tessaline
