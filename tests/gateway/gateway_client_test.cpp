/*
 * Checks ValidateKeyAsync and GetModelsAsync by running them through a real HttpClient against
 * local test gateways that send scripted answers. The fixture installs a recording logger as the
 * global one, so a test can compare what a call returned or raised with what it logged. The key
 * check turns a refusal or a failed exchange into false plus one error entry, but lets time-outs
 * and unsupported schemes through as errors. The catalogue call raises its failures and leaves the
 * log empty. Variables for certificates must be set before the client that depends on them is
 * used.
 */
#include "gateway/gateway_client.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/log.h"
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
using testing::TestGateway;

// One logged entry in owning form. Write receives views and a pointer that are only good for the
// duration of the call, so everything a test reads later has to be copied here.
struct Entry {
  LogLevel level;
  std::string message_template;
  std::vector<LogValue> values;
  std::vector<std::string> failure;  // the failure's description lines
};

// Stands in for the real log: it stores the unrendered template and the values separately, which
// lets tests check the template and the type of each value instead of finished text.
class RecordingLogger : public Logger {
 public:
  // A null failure becomes an empty list, which is how the tests recognise an entry without a
  // cause. A failure that is present is turned into its description lines at once, before the
  // exception goes away.
  void Write(LogLevel level, std::string_view message_template, std::span<const LogValue> values,
             const std::exception* failure) override {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({level, std::string(message_template), std::vector<LogValue>(values.begin(), values.end()),
                        failure != nullptr ? DescribeFailure(*failure) : std::vector<std::string>()});
  }
  // Returns a copy taken under the lock, so a snapshot's size and elements stay fixed while later
  // calls add entries.
  std::vector<Entry> entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  // Mutable because the const entries() has to lock it too.
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// Sends no byte and keeps the connection open, so the client's own time-out is what ends the
// exchange.
GatewayReply Hang() { return GatewayReply{"", false, true}; }

// 64 × 1,048,576 = 67,108,864, the number spelled out in the message below. The size_t operand
// makes the shift happen in size_t.
constexpr size_t kBodyLimit = size_t{64} << 20;
// Carries the kind in front because it is compared with a logged description line. Tests that hold
// the Error itself must put the same prefix before its message.
constexpr const char* kBodyTooLarge = "HttpRequestError: The response body exceeds the limit of 67108864 bytes (64 MiB).";

// A catalogue of `size` bytes whose "data" holds only null entries, the
// cheapest text per entry; white space fills it up. Gives the count too.
std::string NullCatalogue(size_t size, size_t* entries) {
  // Counted in the loop's bound, so that room for the closing text is left before another entry
  // goes in.
  const std::string close = "]}";
  std::string body = "{\"data\":[null";
  *entries = 1;
  // The 5 is the length of ",null". With size 22 the body starts at 13 bytes, 13 + 5 + 2 = 20 fits
  // and gives a second entry, and 18 + 5 + 2 = 25 does not.
  while (body.size() + 5 + close.size() <= size) {
    body += ",null";
    ++*entries;
  }
  body += close;
  // Fills up to exactly `size`; in the example for 22, two blanks follow the 20 bytes. White space
  // after the closing brace is still valid JSON. The subtraction is unsigned, so `size` must be at
  // least 15, the length of the shortest body.
  body.append(size - body.size(), ' ');
  return body;
}

// Records the log for one test; the machine's proxy and certificate variables
// are out of the way.
class GatewayClientTest : public ::testing::Test {
 protected:
  // With both certificate variables unset, a test gateway's self-signed certificate is not trusted
  // until a test names its CA file. The logger member is already built when this body runs, so the
  // global log gets a live recorder.
  GatewayClientTest() {
    environment_.ClearProxyVariables();
    environment_.Set("SSL_CERT_FILE", std::nullopt);
    environment_.Set("SSL_CERT_DIR", std::nullopt);
    SetGlobalLogger(logger_);
  }
  // The destructor's body runs before the members are destroyed, so the log is closed while the
  // recorder still exists.
  ~GatewayClientTest() override { CloseLog(); }

  std::vector<Entry> entries() const { return logger_->entries(); }

  testing::ScopedEnvironment environment_;
  // Shared between the global log and the fixture, which keeps its own handle to read the entries
  // back.
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
};

// Compared as a template, with its placeholder unfilled; the status itself is checked in the
// entry's values.
constexpr const char* kRefused = "Tessaline key validation failed with HTTP {StatusCode}.";
// Used when the exchange did not yield a complete answer. It has no placeholder: the cause is in
// the entry's failure lines.
constexpr const char* kUnreachable = "Could not reach the Tessaline endpoint.";

// --- ValidateKeyAsync ----------------------------------------------------------------

TEST_F(GatewayClientTest, KeyCheckAnswersByStatus) {
  struct Case {
    std::string status_line;
    std::string body;
    bool accepted;
  };
  // The status alone decides: 200, 204 and 299 are accepted, 300 and above are not. The bodies
  // with "valid" contradict their status on purpose, to show that they are not consulted.
  const Case kCases[] = {
      {"200 OK", "", true},
      {"200 OK", "{\"valid\": false}", true},  // the body makes no difference
      {"204 No Content", "", true},
      {"299 Whatever", "", true},
      {"401 Unauthorized", "", false},
      {"403 Forbidden", "{\"valid\": true}", false},
      {"500 Internal Server Error", "", false},
      {"302 Found", "", false},  // a redirect without a Location is final
      {"300", "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status_line);
    TestGateway gateway(Routes({{"/v1/check", Answer(c.status_line, c.body)}}));
    HttpClient client(gateway.url(), "key");
    // The log grows over all cases of the loop, so each case counts from where the one before it
    // ended.
    size_t before = entries().size();
    EXPECT_EQ(ValidateKeyAsync(client), c.accepted);
    std::vector<Entry> now = entries();
    // Must stop the test on a mismatch, since now.back() below needs at least one entry.
    ASSERT_EQ(now.size(), before + (c.accepted ? 0 : 1));
    if (!c.accepted) {
      const Entry& entry = now.back();
      EXPECT_EQ(entry.level, LogLevel::kError);
      EXPECT_EQ(entry.message_template, kRefused);
      // The status as a number, not a name or a text.
      ASSERT_EQ(entry.values.size(), 1u);
      // std::stoi stops at the first non-digit, so "401 Unauthorized" gives 401. The cast builds
      // the LogValue from the 64-bit integer type instead of int.
      EXPECT_EQ(entry.values[0], LogValue(static_cast<std::int64_t>(std::stoi(c.status_line))));
      EXPECT_TRUE(entry.failure.empty());
    }
    ASSERT_EQ(gateway.requests().size(), 1u);
    // Compares the whole request text, so an added header such as Accept, or a changed order,
    // fails here.
    EXPECT_EQ(gateway.requests()[0].raw, "GET /v1/check HTTP/1.1\r\nHost: 127.0.0.1:" +
                                             std::to_string(gateway.port()) + "\r\nAuthorization: Bearer key\r\n\r\n");
  }
}

// Takes the recorded template and values through RenderEntry, to show that the placeholder is
// filled with 401 and not with a name such as Unauthorized.
TEST_F(GatewayClientTest, RefusalEntryShowsTheNumber) {
  TestGateway gateway(Routes({{"/v1/check", Answer("401 Unauthorized", "", "WWW-Authenticate: Bearer\r\n")}}));
  HttpClient client(gateway.url(), "key");
  EXPECT_FALSE(ValidateKeyAsync(client));
  std::vector<Entry> logged = entries();
  ASSERT_EQ(logged.size(), 1u);
  // Zero-initialised, which yields the fixed 00:00:00 in the expected line.
  std::tm time{};
  EXPECT_EQ(RenderEntry(time, logged[0].level, logged[0].message_template, logged[0].values, nullptr, nullptr),
            "[00:00:00 ERR] Tessaline key validation failed with HTTP 401.\n");
  EXPECT_EQ(gateway.requests().size(), 1u);  // no second try with other credentials
}

// The check's path is resolved below the endpoint's own path. The one route includes "/tenant/a",
// so a request to plain /v1/check would miss it.
TEST_F(GatewayClientTest, KeyCheckGoesUnderTheEndpointsPath) {
  TestGateway gateway(Routes({{"/tenant/a/v1/check", Answer("200 OK")}}));
  HttpClient client(gateway.url() + "/tenant/a", "key");
  EXPECT_TRUE(ValidateKeyAsync(client));
}

// Failures from four stages (connecting, resolving the name, reading the body, building the
// header) must look alike to the caller: false and one entry that names the cause.
TEST_F(GatewayClientTest, UnreachableGatewayIsReportedAndRefused) {
  int closed = ClosedPort();
  // Announces 5 bytes, sends 2 and closes, hence "3 bytes remaining" in the expected description.
  TestGateway cut([](const GatewayRequest&) {
    return GatewayReply{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", true};
  });
  struct Case {
    std::string endpoint;
    std::string key;
    // Only the start is compared, because the text after the port number can differ from run to
    // run.
    std::string description_start;
  };
  const Case kCases[] = {
      {"http://127.0.0.1:" + std::to_string(closed), "key",
       "HttpRequestError: Failed to connect to 127.0.0.1 port " + std::to_string(closed)},
      {"https://nonexistent.invalid", "key", "HttpRequestError: Could not resolve host: nonexistent.invalid"},
      {cut.url(), "key", "HttpRequestError: transfer closed with 3 bytes remaining to read"},
      {cut.url(), "cl\xC3\xA9", "HttpRequestError: Request headers must contain only ASCII characters."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.endpoint);
    HttpClient client(c.endpoint, c.key);
    size_t before = entries().size();
    EXPECT_FALSE(ValidateKeyAsync(client));
    std::vector<Entry> now = entries();
    ASSERT_EQ(now.size(), before + 1);
    EXPECT_EQ(now.back().level, LogLevel::kError);
    EXPECT_EQ(now.back().message_template, kUnreachable);
    EXPECT_TRUE(now.back().values.empty());
    // Exactly one line: the request error has no further cause beneath it. The assertion also
    // guards the index that follows.
    ASSERT_EQ(now.back().failure.size(), 1u);
    EXPECT_TRUE(now.back().failure[0].starts_with(c.description_start)) << now.back().failure[0];
  }
  // The non-ASCII key never left the process.
  EXPECT_EQ(cut.requests().size(), 1u);
}

// The handshake fails before any status exists, so this is logged as unreachable although the
// route would answer 200.
TEST_F(GatewayClientTest, UntrustedCertificateIsReportedAndRefused) {
  if (!TestGateway::HttpsAvailable()) GTEST_SKIP() << "no OpenSSL for the HTTPS test gateway";
  TestGateway gateway(Routes({{"/v1/check", Answer("200 OK")}}), TestGateway::Transport::kHttps);
  HttpClient client(gateway.url(), "key");
  EXPECT_FALSE(ValidateKeyAsync(client));
  std::vector<Entry> logged = entries();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].message_template, kUnreachable);
  EXPECT_EQ(logged[0].failure,
            std::vector<std::string>{"HttpRequestError: SSL certificate problem: self-signed certificate"});
}

// A redirect from HTTPS to HTTPS is followed and the target's 200 decides. One from HTTPS to HTTP
// is not followed, so the 302 itself is the answer and counts as a refusal.
TEST_F(GatewayClientTest, RedirectDecidesOnlyWhenFollowed) {
  if (!TestGateway::HttpsAvailable()) GTEST_SKIP() << "no OpenSSL for the HTTPS test gateway";
  TestGateway plain(Routes({{"/ok", Answer("200 OK")}}));
  TestGateway other(Routes({{"/ok", Answer("200 OK")}}), TestGateway::Transport::kHttps);
  TestGateway gateway(Routes({{"/to-https/v1/check", Answer("302 Found", "", "Location: " + other.url() + "/ok\r\n")},
                              {"/to-http/v1/check", Answer("302 Found", "", "Location: " + plain.url() + "/ok\r\n")}}),
                      TestGateway::Transport::kHttps);
  // Has to cover both HTTPS gateways, because following the redirect means a second handshake,
  // with `other`.
  environment_.Set("SSL_CERT_FILE", gateway.ca_file());

  HttpClient followed(gateway.url() + "/to-https", "key");
  EXPECT_TRUE(ValidateKeyAsync(followed));
  ASSERT_EQ(other.requests().size(), 1u);
  // The key is not passed on to the redirect's target.
  EXPECT_EQ(other.requests()[0].Header("Authorization"), std::nullopt);

  HttpClient refused(gateway.url() + "/to-http", "key");
  EXPECT_FALSE(ValidateKeyAsync(refused));
  EXPECT_TRUE(plain.requests().empty());
  std::vector<Entry> logged = entries();
  // One entry for two checks: the followed redirect succeeded and logged nothing.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].message_template, kRefused);
  EXPECT_EQ(logged[0].values, std::vector<LogValue>{static_cast<std::int64_t>(302)});
}

// A time-out says nothing about the key, so it must reach the caller as a cancellation with the
// time-out inside, not as false.
TEST_F(GatewayClientTest, TimeOutIsRaisedWithoutAnEntry) {
  TestGateway gateway([](const GatewayRequest&) { return Hang(); });
  HttpClientOptions options;
  // 300 ms shows up as "0.3 seconds" in the message.
  options.Timeout = std::chrono::milliseconds(300);
  HttpClient client(gateway.url(), "key", options);
  Error error = CaughtError([&] { ValidateKeyAsync(client); });
  EXPECT_EQ(error.kind(), ErrorKind::kTaskCanceled);
  EXPECT_EQ(error.message(),
            "The request was canceled due to the configured HttpClient.Timeout of 0.3 seconds elapsing.");
  ASSERT_NE(error.inner(), nullptr);
  EXPECT_EQ(error.inner()->kind(), ErrorKind::kTimeout);
  EXPECT_TRUE(entries().empty());
}

// The client can be created with an ftp endpoint; the error comes from the request, and the key
// check does not turn it into false.
TEST_F(GatewayClientTest, UnsupportedSchemeIsRaisedWithoutAnEntry) {
  HttpClient client("ftp://gateway.example.com", "key");
  Error error = CaughtError([&] { ValidateKeyAsync(client); });
  EXPECT_EQ(error.kind(), ErrorKind::kNotSupported);
  EXPECT_EQ(error.message(), "The 'ftp' scheme is not supported.");
  EXPECT_TRUE(entries().empty());
}

// The check ignores what the body says but still reads it, so the size limit applies to it as
// well.
TEST_F(GatewayClientTest, KeyCheckBodyPastTheLimitIsUnreachable) {
  struct Case {
    std::string name;
    GatewayReply reply;
    bool accepted;
  };
  // The limit is inclusive: 67,108,864 bytes pass and one more fails. The last case shows that the
  // limit outranks the status, since a 401 with too large a body is logged as unreachable and not
  // as refused.
  const Case kCases[] = {
      {"at the limit", Answer("200 OK", std::string(kBodyLimit, ' ')), true},
      {"one byte past it", ChunkedAnswer("200 OK", std::string(kBodyLimit + 1, ' ')), false},
      {"without end", EndlessAnswer(), false},
      {"declared past it on a refusal", Answer("401 Unauthorized", std::string(kBodyLimit + 1, ' ')), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestGateway gateway(Routes({{"/v1/check", c.reply}}));
    HttpClient client(gateway.url(), "key");
    size_t before = entries().size();
    EXPECT_EQ(ValidateKeyAsync(client), c.accepted);
    std::vector<Entry> now = entries();
    ASSERT_EQ(now.size(), before + (c.accepted ? 0 : 1));
    if (!c.accepted) {
      EXPECT_EQ(now.back().level, LogLevel::kError);
      EXPECT_EQ(now.back().message_template, kUnreachable);
      EXPECT_EQ(now.back().failure, std::vector<std::string>{kBodyTooLarge});
    }
  }
}

// --- GetModelsAsync ------------------------------------------------------------------

TEST_F(GatewayClientTest, CatalogueStatusOutsideSuccessIsRaised) {
  struct Case {
    std::string reply;
    std::string message;
  };
  // The parentheses appear when the reason phrase has something in it. A phrase of blanks and tabs
  // counts as none, while "Bad  key " keeps its double and its trailing blank.
  const Case kCases[] = {
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
       "Response status code does not indicate success: 404 (Not Found)."},
      {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n",
       "Response status code does not indicate success: 500 (Internal Server Error)."},
      {"HTTP/1.1 503\r\nContent-Length: 0\r\n\r\n", "Response status code does not indicate success: 503."},
      {"HTTP/1.1 503 \t \r\nContent-Length: 0\r\n\r\n", "Response status code does not indicate success: 503."},
      {"HTTP/1.1 401 Bad  key \r\nContent-Length: 2\r\n\r\n{}",
       "Response status code does not indicate success: 401 (Bad  key )."},
      {"HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n",
       "Response status code does not indicate success: 302 (Found)."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.reply);
    TestGateway gateway(Routes({{"/v1/models", GatewayReply{c.reply}}}));
    HttpClient client(gateway.url(), "key");
    Error error = CaughtError([&] { GetModelsAsync(client); });
    EXPECT_EQ(error.kind(), ErrorKind::kHttpRequest);
    EXPECT_EQ(error.message(), c.message);
  }
  // The failures go to the caller as errors, without an entry of their own.
  EXPECT_TRUE(entries().empty());
}

// A null document, a missing list, a null list and an empty list all mean no models and are not
// errors. The last body puts a UTF-8 byte order mark before null.
TEST_F(GatewayClientTest, CatalogueWithoutModelsIsAnEmptyList) {
  for (std::string body : {"null", "{}", "{\"data\":null}", "{\"data\":[]}", "\xEF\xBB\xBFnull"}) {
    SCOPED_TRACE(body);
    TestGateway gateway(Routes({{"/v1/models", Answer("200 OK", body)}}));
    HttpClient client(gateway.url(), "key");
    EXPECT_TRUE(GetModelsAsync(client).empty());
  }
  EXPECT_TRUE(entries().empty());
}

// Entries are neither sorted nor merged: "zeta" comes back twice, at both its places. A missing id
// reads as an empty string, a missing display name as no value. The text/plain content type does
// not matter.
TEST_F(GatewayClientTest, CatalogueKeepsTheGatewaysOrder) {
  const std::string body =
      "{\"object\":\"list\",\"data\":[{\"id\":\"zeta\",\"display_name\":\"Zeta\"},{\"id\":\"alpha\"},"
      "{\"display_name\":\"Nameless\",\"context_window\":4096},{\"id\":\"zeta\"}]}";
  // The second round puts a UTF-8 byte order mark before the same body, which must change nothing.
  for (std::string prefix : {"", "\xEF\xBB\xBF"}) {
    SCOPED_TRACE(prefix.size());
    TestGateway gateway(Routes({{"/v1/models", Answer("200 OK", prefix + body, "Content-Type: text/plain\r\n")}}));
    HttpClient client(gateway.url(), "key");
    ModelList models = GetModelsAsync(client);
    ASSERT_EQ(models.size(), 4u);
    // An entry may be null, so all four are checked before they are dereferenced.
    ASSERT_TRUE(models[0] && models[1] && models[2] && models[3]);
    EXPECT_EQ(models[0]->Id, "zeta");
    EXPECT_EQ(models[0]->DisplayName, "Zeta");
    EXPECT_EQ(models[1]->Id, "alpha");
    EXPECT_EQ(models[1]->DisplayName, std::nullopt);
    EXPECT_EQ(models[2]->Id, "");
    EXPECT_EQ(models[2]->ContextWindow, 4096);
    EXPECT_EQ(models[3]->Id, "zeta");
  }
}

// Three ways to be undecodable: text that is not JSON, valid JSON of the wrong shape, and a
// trailing comma.
TEST_F(GatewayClientTest, UndecodableCatalogueRaisesTheDecodingError) {
  for (std::string body : {"not json", "{\"data\":{}}", "{\"data\":[],}"}) {
    SCOPED_TRACE(body);
    TestGateway gateway(Routes({{"/v1/models", Answer("200 OK", body)}}));
    HttpClient client(gateway.url(), "key");
    Error error = CaughtError([&] { GetModelsAsync(client); });
    EXPECT_EQ(error.kind(), ErrorKind::kJson);
  }
}

// An answer whose records would need more memory than the decoder allows is
// undecodable like any other.
TEST_F(GatewayClientTest, CatalogueTooCostlyToDecodeRaisesTheDecodingError) {
  // Three bytes of text per record make this expensive. Growing from 11 bytes to 2 MiB takes
  // 699,047 rounds, so there are 699,048 records. Three times the text is only 6 MiB, so 32 MiB is
  // the bound that counts here.
  std::string body = "{\"data\":[{}";
  while (body.size() < (size_t{2} << 20)) body += ",{}";
  body += "]}";
  TestGateway gateway(Routes({{"/v1/models", Answer("200 OK", body)}}));
  HttpClient client(gateway.url(), "key");
  Error error = CaughtError([&] { GetModelsAsync(client); });
  EXPECT_EQ(error.kind(), ErrorKind::kJson);
  // rfind with position 0 tests for a prefix. The index after "$.data[" is left open, as it
  // depends on where the decoder gave up.
  EXPECT_EQ(error.message().rfind("The model catalogue needs more memory than allowed: more than 3 times the size "
                                  "of the answer and more than 32 MiB. Path: $.data[", 0),
            0u)
      << error.message();
  EXPECT_TRUE(entries().empty());
}

TEST_F(GatewayClientTest, CatalogueRequestErrorsAndTimeOutsAreRaised) {
  HttpClient unreachable("http://127.0.0.1:" + std::to_string(ClosedPort()), "key");
  EXPECT_EQ(CaughtError([&] { GetModelsAsync(unreachable); }).kind(), ErrorKind::kHttpRequest);
  TestGateway gateway([](const GatewayRequest&) { return Hang(); });
  HttpClientOptions options;
  options.Timeout = std::chrono::milliseconds(200);
  HttpClient slow(gateway.url(), "key", options);
  EXPECT_EQ(CaughtError([&] { GetModelsAsync(slow); }).kind(), ErrorKind::kTaskCanceled);
  EXPECT_TRUE(entries().empty());
}

// At the limit the text holds 13,421,770 null entries and 4 blanks of padding. All of them have to
// decode, so the memory allowance must not reject an answer that the size limit lets through.
TEST_F(GatewayClientTest, CatalogueAtTheLimitDecodesAndPastItIsRaised) {
  size_t entries_at_limit = 0;
  const std::string at_limit = NullCatalogue(kBodyLimit, &entries_at_limit);
  {
    // The block frees the gateway and the large list before the next cases build their own bodies.
    TestGateway gateway(Routes({{"/v1/models", ChunkedAnswer("200 OK", at_limit)}}));
    HttpClient client(gateway.url(), "key");
    ModelList models = GetModelsAsync(client);
    EXPECT_EQ(models.size(), entries_at_limit);
    EXPECT_TRUE(std::none_of(models.begin(), models.end(), [](const ModelEntry& entry) { return bool(entry); }));
  }
  struct Case {
    std::string name;
    GatewayReply reply;
  };
  // The extra byte is a blank, which is valid after the document, so size is the one thing wrong
  // with these two answers.
  const Case kCases[] = {
      {"one byte past it", Answer("200 OK", at_limit + " ")},
      {"chunked, one byte past it", ChunkedAnswer("200 OK", at_limit + " ")},
      {"without end", EndlessAnswer()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestGateway gateway(Routes({{"/v1/models", c.reply}}));
    HttpClient client(gateway.url(), "key");
    Error error = CaughtError([&] { GetModelsAsync(client); });
    EXPECT_EQ(error.kind(), ErrorKind::kHttpRequest);
    EXPECT_EQ("HttpRequestError: " + error.message(), kBodyTooLarge);
  }
  EXPECT_TRUE(entries().empty());
}

// Both calls share one client, and so its cookies. The exact second request shows that the key is
// still sent and that the cookie follows it.
TEST_F(GatewayClientTest, CookieOfTheKeyCheckGoesWithTheCatalogueRequest) {
  TestGateway gateway(Routes({{"/v1/check", Answer("200 OK", "", "Set-Cookie: route=b7; Path=/\r\n")},
                              {"/v1/models", Answer("200 OK", "{\"data\":[{\"id\":\"m\"}]}")}}));
  HttpClient client(gateway.url(), "key");
  ASSERT_TRUE(ValidateKeyAsync(client));
  ASSERT_EQ(GetModelsAsync(client).size(), 1u);
  std::vector<GatewayRequest> requests = gateway.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].raw, "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(gateway.port()) +
                                 "\r\nAuthorization: Bearer key\r\nCookie: route=b7\r\n\r\n");
}

}  // namespace
}  // namespace tessaline
