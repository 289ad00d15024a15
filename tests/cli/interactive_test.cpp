// The interactive setup as a user meets it: the built executable on a
// pseudo-terminal, talking to a local test gateway, writing into a temporary
// home folder.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <sys/stat.h>

#include "agents/codex_catalogue.h"
#include "gateway/api_json.h"
#include "tests/support/codex_config_text.h"
#include "tests/support/opencode_config_text.h"
#include "tests/support/process.h"
#include "tests/support/pty_session.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_gateway.h"

namespace tessaline {
namespace {

using testing::Answer;
using testing::CodexConfigText;
using testing::GatewayReply;
using testing::GatewayRequest;
using testing::OpenCodeKeyStoreText;
using testing::PtySession;
using testing::Quoted;
using testing::ReadFile;
using testing::ScopedTempDir;
using testing::TestGateway;
using testing::WorkedExampleOpenCodeConfig;

// Three models with less and less detail: alpha-1 has every field the tests use, beta-2 has no
// display name and no npm package, and gamma-3 has no tessaline object at all.
const char kCatalogue[] =
    R"({"data":[{"id":"alpha-1","display_name":"Alpha One","tessaline":{"opencode_provider_id":"tessaline",)"
    R"("opencode_npm":"sample-npm-package","opencode_model_id":"alpha","input_modalities":["text","image"]}},)"
    R"({"id":"beta-2","tessaline":{"opencode_provider_id":"tessaline","opencode_model_id":"beta",)"
    R"("output_modalities":["text"]}},{"id":"gamma-3","display_name":"Gamma Three"}]})";

bool FileExistsAt(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so even a dangling symbolic link counts as something written.
  return ::lstat(path.c_str(), &info) == 0;
}

constexpr char kKeyPrompt[] = "Tessaline API key: ";
constexpr char kAgentPrompt[] = "Configure (1) OpenCode or (2) Codex [1]: ";
// The terminal turns each LF the program writes into CR LF, so expected transcripts end their
// lines that way. Output read through a plain pipe has a bare LF.
constexpr char kPause[] = "Press Enter to exit.\r\n";

// A gateway whose key check answers `check_status` and whose catalogue is `models_body`.
GatewayReply Serve(const GatewayRequest& request, const std::string& check_status, const std::string& models_body) {
  if (request.target == "/v1/check") return Answer(check_status);
  if (request.target == "/v1/models") return Answer("200 OK", models_body, "Content-Type: application/json\r\n");
  return Answer("404 Not Found");
}

class InteractiveRun : public ::testing::Test {
 protected:
  void StartGateway(std::string check_status = "200 OK", std::string models_body = kCatalogue) {
    // The handler outlives this call, so it captures both strings by value. A second call replaces
    // the gateway, and its list of requests starts empty again.
    gateway_ = std::make_unique<TestGateway>([check_status, models_body](const GatewayRequest& request) {
      return Serve(request, check_status, models_body);
    });
  }

  std::map<std::string, std::optional<std::string>> Environment() const {
    // A name mapped to nullopt is to be unset, while NO_COLOR is set but empty, which is enough to
    // keep colour codes out of the transcripts. The home is temporary, and the variables that
    // could lead the program to other folders, another encoding or a proxy are removed.
    std::map<std::string, std::optional<std::string>> env = {
        {"HOME", home_.path()}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt},
        {"CODEX_HOME", std::nullopt}, {"NO_COLOR", ""}, {"TERM", "xterm-256color"},
        {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", std::nullopt}};
    for (const char* proxy : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                              "no_proxy", "NO_PROXY"}) {
      env[proxy] = std::nullopt;
    }
    // Applied last so that a test can replace any default, even by unsetting it.
    for (const auto& [name, value] : env_overrides_) env[name] = value;
    return env;
  }

  std::unique_ptr<PtySession> Start(std::vector<std::string> args = {},
                                    PtySession::Control control = PtySession::Control::kSessionLeader) {
    // The default endpoint ends in a slash, while the expected configurations hold the gateway's
    // URL plus "/v1", so the program must not double the slash. Tests that pass arguments name the
    // endpoint themselves.
    if (gateway_ && args.empty()) args = {"--endpoint", gateway_->url() + "/"};
    return std::make_unique<PtySession>(args, Environment(), "", control);
  }

  // Types the key once the entry waits for keys, in one burst.
  static void TypeKey(PtySession& run, const std::string& keys) {
    // The prompt alone is not enough: keys sent before the terminal leaves line mode could be
    // echoed or edited by it. A failed ASSERT returns only from this helper, not from the test
    // that called it.
    ASSERT_TRUE(run.WaitFor(kKeyPrompt)) << run.transcript();
    ASSERT_TRUE(run.WaitForKeyMode()) << run.transcript();
    run.Type(keys);
  }

  // Presses Enter at the pause and gives the exit code.
  static int EndAtPause(PtySession& run) {
    // EXPECT, because ASSERT returns without a value and so does not compile in a function that
    // returns int.
    EXPECT_TRUE(run.WaitFor(kPause)) << run.transcript();
    run.Type("\r");
    return run.Finish();
  }

  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const GatewayRequest& r : gateway_->requests()) targets.push_back(r.target);
    return targets;
  }

  std::string Home(const std::string& name) const { return home_.Join(name); }

  // One home serves the whole test body. The cases of a table share it, so a check after the loop
  // that a folder is missing covers them all.
  ScopedTempDir home_;
  std::unique_ptr<TestGateway> gateway_;
  std::map<std::string, std::optional<std::string>> env_overrides_;
};

// Whether anything of `key` shows: a character echoed right after the prompt,
// or any four of its characters in a row anywhere.
bool ShowsKey(const std::string& transcript, const std::string& key) {
  const size_t prompt = transcript.find(kKeyPrompt);
  // A transcript without the prompt proves nothing about echo, so it counts as a failure.
  if (prompt == std::string::npos) return true;
  // Only the line end may follow the prompt directly. This finds a single echoed character, which
  // the search for runs of four would miss.
  const std::string after = transcript.substr(prompt + std::strlen(kKeyPrompt), 2);
  if (!after.empty() && after != "\r\n") return true;
  // A key of 9 characters gives six runs, starting at 0 to 5. Adding 4 to i, instead of taking it
  // from the size, keeps a shorter key from wrapping round to a huge bound.
  for (size_t i = 0; i + 4 <= key.size(); ++i) {
    if (transcript.find(key.substr(i, 4)) != std::string::npos) return true;
  }
  return false;
}

// `text` written `count` times in a row.
std::string Repeated(const std::string& text, size_t count) {
  std::string out;
  out.reserve(text.size() * count);
  for (size_t i = 0; i < count; ++i) out += text;
  return out;
}

TEST_F(InteractiveRun, OpenCodeToCompletion) {
  StartGateway();
  auto run = Start();
  // Backspace, an arrow key and Home are edited out; nothing is echoed.
  TypeKey(*run, "sk-tesX\x7f\x1b[At\x1b[H\r");
  // Enter is not echoed, so the program has to write the line end itself before the next prompt.
  ASSERT_TRUE(run->WaitFor(std::string("\r\n") + kAgentPrompt)) << run->transcript();
  run->Type("1\r");
  ASSERT_TRUE(run->WaitFor("INF] Tessaline setup completed.\r\n")) << run->transcript();
  EXPECT_EQ(EndAtPause(*run), 0);
  EXPECT_EQ(run->transcript().find("sk-test"), std::string::npos) << run->transcript();
  // The key is checked before the catalogue is fetched, and each is asked for once.
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/v1/check", "/v1/models"}));
  for (const GatewayRequest& r : gateway_->requests()) EXPECT_EQ(r.Header("Authorization"), "Bearer sk-test");

  EXPECT_EQ(ReadFile(Home(".config/opencode/opencode.json")), WorkedExampleOpenCodeConfig(gateway_->url() + "/v1"));
  EXPECT_EQ(ReadFile(Home(".local/share/opencode/auth.json")), OpenCodeKeyStoreText("sk-test"));
  struct stat info;
  ASSERT_EQ(::stat(Home(".local/share/opencode/auth.json").c_str(), &info), 0);
  // The mask keeps the set-id and sticky bits as well, so the mode must be exactly read and write
  // for the owner.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(InteractiveRun, CodexToCompletion) {
  StartGateway();
  auto run = Start();
  TypeKey(*run, "sk-codex\r");
  ASSERT_TRUE(run->WaitFor(kAgentPrompt)) << run->transcript();
  run->Type(" 2 \r");
  // beta-2 has no display name, so its id stands in both places.
  ASSERT_TRUE(run->WaitFor("Available Tessaline models:\r\n"
                           "  1. Alpha One (alpha-1)\r\n"
                           "  2. beta-2 (beta-2)\r\n"
                           "  3. Gamma Three (gamma-3)\r\n"
                           "Codex default model [1]: "))
      << run->transcript();
  run->Type("2\r");
  ASSERT_TRUE(run->WaitFor("INF] Tessaline setup completed.\r\n")) << run->transcript();
  EXPECT_EQ(EndAtPause(*run), 0);

  char exe[PATH_MAX];
  // The configuration is expected to name the program by its resolved absolute path, so the
  // build's path is resolved in the same way before the comparison.
  ASSERT_NE(::realpath(TESSALINE_EXE, exe), nullptr);
  const std::string codex = Home(".codex");
  EXPECT_EQ(ReadFile(codex + "/config.toml"),
            CodexConfigText("", {.model = Quoted("beta-2"),
                                 .catalogue = Quoted(codex + "/tessaline-models-cache.json"),
                                 .base_url = Quoted(gateway_->url() + "/v1"),
                                 .command = Quoted(exe),
                                 .credential = Quoted(codex + "/tessaline-credentials")}));
  EXPECT_EQ(ReadFile(codex + "/tessaline-credentials"), "sk-codex");
  // The expected cache is built with the program's own decoder and catalogue writer. This shows
  // that the file holds their result for the gateway's answer, not that the format itself is
  // right.
  std::optional<ModelsResponse> decoded = DecodeModelsResponse(kCatalogue);
  ASSERT_TRUE(decoded && decoded->Data);
  EXPECT_EQ(ReadFile(codex + "/tessaline-models-cache.json"), CreateCodexModelCatalogue(*decoded->Data));

  // The credential command written into the configuration serves the key.
  testing::ProcessOptions serve;
  serve.args = {"--print-codex-key", "--credential", codex + "/tessaline-credentials"};
  testing::ProcessResult served = testing::RunProgram(exe, serve);
  EXPECT_EQ(served.exit_code, 0);
  // The key comes back without a line end, just as it is stored.
  EXPECT_EQ(served.out, "sk-codex");
}

TEST_F(InteractiveRun, PastedKeyAndAnswersInOneWrite) {
  StartGateway();
  auto run = Start();
  // All three answers are waiting before the first is read. The key entry must leave "2" and "3"
  // for the later prompts, which then choose Codex and gamma-3.
  TypeKey(*run, "sk-paste\r2\r3\r");
  ASSERT_TRUE(run->WaitFor("INF] Tessaline setup completed.\r\n")) << run->transcript();
  EXPECT_EQ(EndAtPause(*run), 0);
  EXPECT_NE(ReadFile(Home(".codex/config.toml")).find("model = \"gamma-3\"\n"), std::string::npos);
  EXPECT_EQ(ReadFile(Home(".codex/tessaline-credentials")), "sk-paste");
}

TEST_F(InteractiveRun, Refusals) {
  struct Case {
    const char* name;
    std::string check_status;
    std::string models_body;
    std::string keys;
    bool unreachable;
    std::string entry;  // what the transcript shows before the pause
    std::vector<std::string> targets;
  };
  // An empty target list means the run ended before any request. That holds for a key of nothing
  // but white space, U+00A0 included, and for a non-ASCII key, which cannot go into a header. A
  // 204 passes the key check just as a 200 does, since that run goes on to ask for the models.
  const Case kCases[] = {
      {"empty key", "200 OK", kCatalogue, "\r", false, "ERR] An API key is required.\r\n", {}},
      {"blank key", "200 OK", kCatalogue, "  \t\xC2\xA0\r", false, "ERR] An API key is required.\r\n", {}},
      {"refused key", "401 Unauthorized", kCatalogue, "sk-bad\r", false,
       "ERR] Tessaline key validation failed with HTTP 401.\r\n", {"/v1/check"}},
      {"empty catalogue", "200 OK", R"({"data":[]})", "sk-1\r", false, "ERR] Tessaline returned no models.\r\n",
       {"/v1/check", "/v1/models"}},
      {"null catalogue", "204 No Content", "null", "sk-1\r", false, "ERR] Tessaline returned no models.\r\n",
       {"/v1/check", "/v1/models"}},
      {"unreachable", "", "", "sk-1\r", true, "ERR] Could not reach the Tessaline endpoint.\r\nHttpRequestError: ", {}},
      {"non-ASCII key", "200 OK", kCatalogue, "sk-\xC3\xA9\r", false,
       "ERR] Could not reach the Tessaline endpoint.\r\n"
       "HttpRequestError: Request headers must contain only ASCII characters.\r\n", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<PtySession> run;
    if (c.unreachable) {
      int port;
      {
        // A gateway is opened only to learn a free port. Once it is destroyed, a connection to
        // that port is refused.
        TestGateway closed([](const GatewayRequest&) { return Answer("200 OK"); });
        port = closed.port();
      }  // nothing listens there any more
      // Drops the gateway of the case before, so the check of its targets is skipped for this one.
      gateway_.reset();
      run = Start({"--endpoint", "http://127.0.0.1:" + std::to_string(port)});
    } else {
      StartGateway(c.check_status, c.models_body);
      run = Start();
    }
    TypeKey(*run, c.keys);
    EXPECT_TRUE(run->WaitFor(c.entry)) << run->transcript();
    EXPECT_EQ(EndAtPause(*run), 1);
    // Refusals print one plain error line. "Setup failed." belongs to the unexpected failures
    // tested next, though both end with exit code 1.
    EXPECT_EQ(run->transcript().find("Setup failed."), std::string::npos) << run->transcript();
    EXPECT_EQ(run->transcript().find(kAgentPrompt), std::string::npos);
    if (gateway_) {
      EXPECT_EQ(Targets(), c.targets);
    }
  }
  EXPECT_FALSE(FileExistsAt(Home(".config")));
}

TEST_F(InteractiveRun, FailuresTakeTheFailureRoad) {
  struct Case {
    const char* name;
    std::string models_body;
    std::string endpoint;  // empty: the gateway's
    std::string description;
  };
  // The body past the limit is 67108864 spaces and "{}", two bytes too long. The costly one is
  // only about 3 MiB of text but holds 1048577 empty entries, so three times its size is about 9
  // MiB and the 32 MiB bound is the one that decides. Its expected path stops before the index, so
  // the test does not depend on which entry goes over.
  const Case kCases[] = {
      {"undecodable catalogue", "{\"data\":[", "", "JsonError: "},
      {"null model entry", R"({"data":[{"id":"a"},null]})", "", "InvalidOperationError: "},
      {"catalogue past the body limit", std::string(size_t{64} << 20, ' ') + "{}", "",
       "HttpRequestError: The response body exceeds the limit of 67108864 bytes (64 MiB).\r\n"},
      {"catalogue too costly to decode", "{\"data\":[" + Repeated("{},", 1 << 20) + "{}]}", "",
       "JsonError: The model catalogue needs more memory than allowed: more than 3 times the size of the answer "
       "and more than 32 MiB. Path: $.data["},
      {"bare host endpoint", kCatalogue, "gateway.example", 
       "UriFormatError: Invalid URI: The format of the URI could not be determined.\r\n"},
      {"ftp endpoint", kCatalogue, "ftp://127.0.0.1:1", "NotSupportedError: The 'ftp' scheme is not supported.\r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    StartGateway("200 OK", c.models_body);
    auto run = Start(c.endpoint.empty() ? std::vector<std::string>{} : std::vector<std::string>{"--endpoint", c.endpoint});
    // The agent answer is typed ahead, so a case that gets as far as that prompt goes on to Codex
    // without another wait.
    TypeKey(*run, "sk-1\r2\r");
    EXPECT_TRUE(run->WaitFor("ERR] Setup failed.\r\n" + c.description)) << run->transcript();
    EXPECT_EQ(EndAtPause(*run), 1);
  }
  // Nothing was written for any of them.
  EXPECT_FALSE(FileExistsAt(Home(".config")));
  EXPECT_FALSE(FileExistsAt(Home(".codex")));
}

TEST_F(InteractiveRun, KeyTypedOneCharacterPerWriteIsNeverEchoed) {
  // As auto-type tools send it: no gap between two keys in which echo is on.
  std::string key;
  const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // The step of 7 shares no factor with the 62 characters, so all of them appear before the
  // pattern repeats. The key starts "07EL", and such runs are unlikely to turn up in other output
  // by chance.
  for (size_t i = 0; key.size() < 400; i += 7) key += alphabet[i % alphabet.size()];
  StartGateway("401 Unauthorized");
  auto run = Start();
  ASSERT_TRUE(run->WaitFor(kKeyPrompt)) << run->transcript();
  ASSERT_TRUE(run->WaitForKeyMode()) << run->transcript();
  // Each character is a write of its own, so echo switched on even briefly between two reads would
  // show one of them.
  for (char c : key) run->Type(std::string_view(&c, 1));
  run->Type("\r");
  EXPECT_TRUE(run->WaitFor("ERR] Tessaline key validation failed with HTTP 401.\r\n")) << run->transcript();
  EXPECT_EQ(EndAtPause(*run), 1);
  EXPECT_FALSE(ShowsKey(run->transcript(), key)) << run->transcript();
  ASSERT_EQ(gateway_->requests().size(), 1u);
  // The refused check still carries the header, which proves that no character was lost on the
  // way.
  EXPECT_EQ(gateway_->requests()[0].Header("Authorization"), "Bearer " + key);
}

TEST_F(InteractiveRun, SignalsThatEndTheEntryRestoreTheTerminal) {
  const struct {
    const char* name;
    int signal_number;
    const char* typed;  // the terminal's key for it; nullptr: sent to the process
  } kCases[] = {
      {"Ctrl+C", SIGINT, "\x03"},   {"Ctrl+\\", SIGQUIT, "\x1c"}, {"SIGINT", SIGINT, nullptr},
      {"SIGTERM", SIGTERM, nullptr}, {"SIGHUP", SIGHUP, nullptr},  {"SIGQUIT", SIGQUIT, nullptr},
  };
  const std::string key = "sk-Q7vZ3p";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The run ends during the key entry, so nothing has to listen at this endpoint.
    auto run = Start({"--endpoint", "http://127.0.0.1:1"});
    TypeKey(*run, key);
    // A signal key makes the terminal discard unread input. Waiting until the key has been read
    // means the program really holds it when the signal comes.
    ASSERT_TRUE(run->WaitForInputTaken()) << run->transcript();
    if (c.typed) {
      run->Type(c.typed);
    } else {
      run->Signal(c.signal_number);
    }
    // The shell's convention for a process ended by a signal: SIGINT is 2, so 130, and SIGTERM is
    // 15, so 143.
    EXPECT_EQ(run->Finish(), 128 + c.signal_number) << run->transcript();
    EXPECT_TRUE(run->InLineMode());
    EXPECT_FALSE(ShowsKey(run->transcript(), key)) << run->transcript();
  }
}

TEST_F(InteractiveRun, StopAndContinueDuringKeyEntry) {
  const struct {
    const char* name;
    int signal_number;
    bool typed;          // the suspend key, else sent to the process
    std::string before;  // typed before the stop
  } kCases[] = {
      // Nothing before the suspend key: like every signal key it throws away unread input.
      {"Ctrl+Z", SIGTSTP, true, ""},
      {"SIGTSTP", SIGTSTP, false, "sk-Q7vZ3p"},
      {"SIGTTIN", SIGTTIN, false, "sk-Q7vZ3p"},
      {"SIGTTOU", SIGTTOU, false, "sk-Q7vZ3p"},
  };
  const std::string after = "W4jX8m-Kd2";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new gateway for each case, so the count of one request below covers this run alone.
    StartGateway("401 Unauthorized");
    // The terminal stop signals do not stop a process in an orphaned process group, and a session
    // leader's group is one. The program therefore runs under a parent in the same session, as it
    // would in a shell.
    auto run = Start({}, PtySession::Control::kUnderShell);
    TypeKey(*run, c.before);
    if (c.typed) {
      run->Type("\x1a");
    } else {
      ASSERT_TRUE(run->WaitForInputTaken()) << run->transcript();
      run->Signal(c.signal_number);
    }
    ASSERT_EQ(run->WaitForStop(), c.signal_number) << run->transcript();
    EXPECT_TRUE(run->InLineMode());  // the shell gets its terminal back as it was
    run->Signal(SIGCONT);
    // The entry has to switch the terminal back to key mode after SIGCONT. Typing before that
    // could echo the rest of the key.
    ASSERT_TRUE(run->WaitForKeyMode()) << run->transcript();
    run->Type(after + "\r");
    EXPECT_TRUE(run->WaitFor("ERR] Tessaline key validation failed with HTTP 401.\r\n")) << run->transcript();
    EXPECT_EQ(EndAtPause(*run), 1);
    EXPECT_FALSE(ShowsKey(run->transcript(), c.before + after)) << run->transcript();
    ASSERT_EQ(gateway_->requests().size(), 1u);
    // What was typed before the stop must survive it: "sk-Q7vZ3p" and "W4jX8m-Kd2" arrive as one
    // key. In the Ctrl+Z case only the second part was typed.
    EXPECT_EQ(gateway_->requests()[0].Header("Authorization"), "Bearer " + c.before + after);
  }
}

TEST_F(InteractiveRun, InputThatIsNoTerminal) {
  testing::ProcessOptions options;
  options.args = {"--endpoint", "http://127.0.0.1:1"};
  options.input = "sk-1\n";
  options.env = Environment();
  testing::ProcessResult result = testing::RunTool(options);
  EXPECT_EQ(result.exit_code, 1);
  // Log entries and prompts go to standard output, errors included, so the error stream stays
  // empty.
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(std::regex_match(
      result.out,
      std::regex(R"(Tessaline API key: \[\d\d:\d\d:\d\d ERR\] Setup failed\.\n)"
                 R"(InvalidOperationError: Cannot read keys when the application has no console or when console )"
                 R"(input has been redirected; read characters instead\.\nPress Enter to exit\.\n)")))
      << result.out;
}

TEST_F(InteractiveRun, ColourFollowsTermAndNoColor) {
  const struct {
    std::optional<std::string> no_color;
    std::string term;
    bool coloured;
  } kCases[] = {
      {std::nullopt, "xterm-256color", true},
      {"", "xterm-256color", false},
      {std::nullopt, "dumb", false},
      {std::nullopt, "no-such-terminal", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.term + (c.no_color ? " NO_COLOR" : ""));
    env_overrides_ = {{"NO_COLOR", c.no_color}, {"TERM", c.term}};
    auto run = Start({"--endpoint", "http://127.0.0.1:1"});
    // An empty key ends the run before any request and still logs an error, which is enough to
    // show whether colour is used.
    TypeKey(*run, "\r");
    // Waits for the message alone, because colour codes may stand between it and the level.
    EXPECT_TRUE(run->WaitFor("An API key is required.")) << run->transcript();
    EXPECT_EQ(EndAtPause(*run), 1);
    EXPECT_EQ(run->transcript().find("\x1b[") != std::string::npos, c.coloured) << run->transcript();
  }
}

}  // namespace
}  // namespace tessaline
