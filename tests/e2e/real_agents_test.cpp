// The real OpenCode and Codex agents, started on the files that the built tool
// writes: the tool runs on a pseudo-terminal against the local test gateway,
// then each agent lists the models and sends one prompt to the same gateway.
// `scripts/install-deps --test` puts the pinned releases into a cache folder
// (TESSALINE_AGENTS_DIR overrides it); without them, or without node and npm,
// the tests are skipped with a message that names what is missing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "agents/json_document.h"
#include "agents/json_reader.h"
#include "tests/support/process.h"
#include "tests/support/pty_session.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_gateway.h"

namespace tessaline {
namespace {

using testing::Answer;
using testing::EnvironmentOverrides;
using testing::GatewayReply;
using testing::GatewayRequest;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::PtySession;
using testing::ScopedTempDir;
using testing::TestGateway;
using testing::TestProxy;

constexpr char kOpenCodeRelease[] = "1.19.5";
constexpr char kCodexRelease[] = "0.177.3";
constexpr char kKey[] = "sk-real-agents";
constexpr char kReply[] = "Hello from the test gateway";
// A hung agent fails its test instead of holding up the whole run.
constexpr std::chrono::seconds kAgentTimeout(120);

// The catalogue of scripts/test-gateway.py: one model for the OpenAI-compatible
// package, one for the Anthropic package, one without metadata.
const char kCatalogue[] =
    R"({"data":[{"id":"alpha-1","display_name":"Alpha One","context_window":200000,"tessaline":{)"
    R"("opencode_provider_id":"tessaline","opencode_npm":"@ai-sdk/openai-compatible","opencode_model_id":"alpha",)"
    R"("input_modalities":["text","image"],"output_modalities":["text"]}},)"
    R"({"id":"beta-2","tessaline":{"opencode_provider_id":"tessaline-anth","opencode_npm":"@ai-sdk/anthropic",)"
    R"("opencode_model_id":"beta"}},)"
    R"({"id":"gamma-3","display_name":"Gamma Three"}]})";

// Data that either agent would refuse as the gateway sends it: a model without
// a package first in its provider, "pdf" and "audio" and null modalities, a
// model without an id, and one with neither name nor id.
const char kAwkwardCatalogue[] =
    R"({"data":[{"id":"delta-4","display_name":"Delta Four","tessaline":{"opencode_provider_id":"tessaline",)"
    R"("opencode_model_id":"delta","input_modalities":["text","pdf",null,"image"],"output_modalities":[null,"text"]}},)"
    R"({"id":"alpha-1","display_name":"Alpha One","tessaline":{"opencode_provider_id":"tessaline",)"
    R"("opencode_npm":"@ai-sdk/openai-compatible","opencode_model_id":"alpha","input_modalities":["audio","text"]}},)"
    R"({"id":null,"display_name":"No Id","tessaline":{"opencode_provider_id":"tessaline","opencode_model_id":"noid"}},)"
    R"({"id":null,"tessaline":{"opencode_provider_id":"tessaline","opencode_model_id":"anon",)"
    R"("input_modalities":["video",null]}},)"
    R"({"id":"beta-2","tessaline":{"opencode_provider_id":"tessaline-anth","opencode_npm":"@ai-sdk/anthropic",)"
    R"("opencode_model_id":"beta","input_modalities":[null]}}]})";

// The smallest streams that the agents take as a whole answer.
const std::string kChatStream =
    std::string(R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1,"model":"m","choices":)") +
    R"([{"index":0,"delta":{"role":"assistant","content":")" + kReply + R"("},"finish_reason":null}]})" "\n\n"
    R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1,"model":"m","choices":)"
    R"([{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":1,)"
    R"("total_tokens":2}})" "\n\n"
    "data: [DONE]\n\n";

const std::string kMessagesStream =
    std::string("event: message_start\n") +
    R"(data: {"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","model":"m",)"
    R"("content":[],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":1,"output_tokens":1}}})" "\n\n"
    "event: content_block_start\n"
    R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})" "\n\n"
    "event: content_block_delta\n"
    R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + kReply +
    R"("}})" "\n\n"
    "event: content_block_stop\n"
    R"(data: {"type":"content_block_stop","index":0})" "\n\n"
    "event: message_delta\n"
    R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},)"
    R"("usage":{"output_tokens":1}})" "\n\n"
    "event: message_stop\n"
    R"(data: {"type":"message_stop"})" "\n\n";

const std::string kResponsesStream =
    std::string("event: response.created\n") +
    R"(data: {"type":"response.created","response":{"id":"resp_1"}})" "\n\n"
    "event: response.output_item.done\n"
    R"(data: {"type":"response.output_item.done","item":{"type":"message","role":"assistant","id":"msg_1",)"
    R"("content":[{"type":"output_text","text":")" + kReply + R"("}]}})" "\n\n"
    "event: response.completed\n"
    R"(data: {"type":"response.completed","response":{"id":"resp_1"}})" "\n\n";

GatewayReply Serve(const GatewayRequest& request, const std::string& catalogue) {
  const std::string sse = "Content-Type: text/event-stream\r\n";
  if (request.method == "GET" && request.target == "/v1/check") return Answer("200 OK");
  if (request.method == "GET" && request.target == "/v1/models") {
    return Answer("200 OK", catalogue, "Content-Type: application/json\r\n");
  }
  if (request.method == "POST" && request.target == "/v1/chat/completions") return Answer("200 OK", kChatStream, sse);
  if (request.method == "POST" && request.target == "/v1/messages") return Answer("200 OK", kMessagesStream, sse);
  if (request.method == "POST" && request.target == "/v1/responses") return Answer("200 OK", kResponsesStream, sse);
  return Answer("404 Not Found");
}

std::string EnvironmentOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// The folder that scripts/install-deps --test installs the agents into.
std::string AgentsFolder() {
  std::string cache = EnvironmentOr("XDG_CACHE_HOME", EnvironmentOr("HOME", "") + "/.cache");
  return EnvironmentOr("TESSALINE_AGENTS_DIR", cache + "/tessaline-setup-cli/agents");
}

bool OnPath(const std::string& name) {
  std::stringstream path(EnvironmentOr("PATH", ""));
  for (std::string folder; std::getline(path, folder, ':');) {
    if (!folder.empty() && ::access((folder + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The "model" member of a request body, or "" when it has none.
std::string RequestedModel(const std::string& body) {
  JsonValue document = ParseJsonWithComments(body);
  const JsonValue* model = document.IsObject() ? document.AsObject().Find("model") : nullptr;
  return model != nullptr ? std::string(model->text()) : "";
}

// The lines of `text` that begin with `prefix`.
std::set<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::set<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) lines.insert(line);
  }
  return lines;
}

// The "slug" of every entry of `codex debug models`.
std::set<std::string> CodexSlugs(const std::string& listing) {
  std::set<std::string> slugs;
  JsonValue document = ParseJsonWithComments(listing);
  const JsonValue* models = document.IsObject() ? document.AsObject().Find("models") : nullptr;
  if (models == nullptr || !models->IsArray()) return slugs;
  for (size_t i = 0; i < models->AsArray().size(); ++i) {
    const JsonValue& entry = models->AsArray()[i];
    const JsonValue* slug = entry.IsObject() ? entry.AsObject().Find("slug") : nullptr;
    if (slug != nullptr) slugs.insert(std::string(slug->text()));
  }
  return slugs;
}

std::string Describe(const ProcessResult& result) {
  return "exit " + std::to_string(result.exit_code) + (result.timed_out ? " (timed out)" : "") +
         "\n--- stdout\n" + result.out + "\n--- stderr\n" + result.err;
}

enum class Agent { kOpenCode, kCodex };

class RealAgents : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = AgentsFolder();
    opencode_ = folder + "/node_modules/.bin/opencode";
    codex_ = folder + "/node_modules/.bin/codex";
    std::vector<std::string> missing;
    if (!OnPath("node")) missing.push_back("node");
    if (!OnPath("npm")) missing.push_back("npm");
    if (::access(opencode_.c_str(), X_OK) != 0) missing.push_back(std::string("opencode-ai@") + kOpenCodeRelease);
    if (::access(codex_.c_str(), X_OK) != 0) missing.push_back(std::string("@openai/codex@") + kCodexRelease);
    if (!missing.empty()) {
      std::string names;
      for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
      GTEST_SKIP() << "the real agents cannot run; missing: " << names << " (agents folder " << folder
                   << "; scripts/install-deps --test installs them)";
    }

    // Under the build tree: Codex refuses part of its set-up for a home under
    // the temporary folder, and the agents get a temporary folder of their own.
    scratch_ = std::make_unique<ScopedTempDir>(TESSALINE_BUILD_DIR);
    ASSERT_FALSE(scratch_->path().empty());
    for (const char* name : {"home", "config", "data", "cache", "state", "codex", "tmp", "work"}) {
      std::filesystem::create_directories(scratch_->Join(name));
    }
    proxy_ = std::make_unique<TestProxy>(TestProxy::Mode::kRefuseAll);

    ProcessResult opencode = RunAgent(opencode_, {"--version"});
    ProcessResult codex = RunAgent(codex_, {"--version"});
    ASSERT_EQ(opencode.out, std::string(kOpenCodeRelease) + "\n") << Describe(opencode);
    ASSERT_EQ(codex.out, std::string("codex-cli ") + kCodexRelease + "\n") << Describe(codex);
  }

  void TearDown() override {
    if (!proxy_) return;
    for (const std::string& request : proxy_->requests()) {
      std::string line = request.substr(0, request.find("\r\n"));
      EXPECT_TRUE(outside_.count(line)) << "traffic that tried to leave through the proxy: " << line;
    }
    if (!gateway_) return;
    const std::set<std::string> served = {"/v1/check", "/v1/models", "/v1/chat/completions", "/v1/messages",
                                          "/v1/responses"};
    for (const GatewayRequest& request : gateway_->requests()) {
      EXPECT_TRUE(served.count(request.target)) << "unexpected request: " << request.method << " " << request.target;
    }
  }

  void StartGateway(std::string catalogue) {
    gateway_ = std::make_unique<TestGateway>(
        [catalogue = std::move(catalogue)](const GatewayRequest& request) { return Serve(request, catalogue); });
  }

  // Everything an agent or the tool could reach is inside the scratch folder,
  // every proxy leads to the refusing proxy, and only the loopback goes direct.
  EnvironmentOverrides Environment() const {
    EnvironmentOverrides env = {
        {"HOME", scratch_->Join("home")},          {"XDG_CONFIG_HOME", scratch_->Join("config")},
        {"XDG_DATA_HOME", scratch_->Join("data")}, {"XDG_CACHE_HOME", scratch_->Join("cache")},
        {"XDG_STATE_HOME", scratch_->Join("state")}, {"CODEX_HOME", scratch_->Join("codex")},
        {"TMPDIR", scratch_->Join("tmp")},         {"OPENCODE_DISABLE_AUTOUPDATE", "1"},
        {"no_proxy", "127.0.0.1,localhost"},       {"NO_PROXY", "127.0.0.1,localhost"},
        {"NO_COLOR", "1"},                         {"TERM", "xterm-256color"},
        {"LC_ALL", std::nullopt},                  {"LC_MESSAGES", std::nullopt},
        {"LANG", std::nullopt}};
    for (const char* proxy : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      env[proxy] = proxy_->url();
    }
    // Settings of the machine's own that would steer an agent past its files.
    for (const char* name : {"OPENAI_API_KEY", "OPENAI_BASE_URL", "ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL",
                             "OPENCODE_CONFIG", "OPENCODE_CONFIG_DIR", "OPENCODE_CONFIG_CONTENT"}) {
      env[name] = std::nullopt;
    }
    return env;
  }

  // The tool's whole dialogue, choosing `agent` and, for Codex, the first model.
  void RunSetup(Agent agent) {
    PtySession run({"--endpoint", gateway_->url()}, Environment());
    ASSERT_TRUE(run.WaitFor("Tessaline API key: ")) << run.transcript();
    ASSERT_TRUE(run.WaitForKeyMode()) << run.transcript();
    run.Type(std::string(kKey) + "\r");
    ASSERT_TRUE(run.WaitFor("Configure (1) OpenCode or (2) Codex [1]: ")) << run.transcript();
    run.Type(agent == Agent::kCodex ? "2\r" : "1\r");
    if (agent == Agent::kCodex) {
      ASSERT_TRUE(run.WaitFor("Codex default model [1]: ")) << run.transcript();
      run.Type("1\r");
    }
    ASSERT_TRUE(run.WaitFor("INF] Tessaline setup completed.\r\n")) << run.transcript();
    ASSERT_TRUE(run.WaitFor("Press Enter to exit.")) << run.transcript();
    run.Type("\r");
    ASSERT_EQ(run.Finish(), 0) << run.transcript();
  }

  ProcessResult RunAgent(const std::string& program, std::vector<std::string> args) const {
    ProcessOptions options;
    options.args = std::move(args);
    options.env = Environment();
    options.working_directory = scratch_->Join("work");
    options.timeout = kAgentTimeout;
    return testing::RunProgram(program, options);
  }

  // Runs one prompt through `program` and checks that its model requests, and
  // only those, reached the gateway for `model` with the key in `key_header`.
  void ExpectPrompt(const std::string& program, std::vector<std::string> args, const std::string& path,
                    const std::string& model, const std::string& key_header, const std::string& key_value) {
    size_t before = gateway_->requests().size();
    ProcessResult result = RunAgent(program, std::move(args));
    ASSERT_EQ(result.exit_code, 0) << Describe(result);
    EXPECT_NE(result.out.find(kReply), std::string::npos) << Describe(result);
    std::vector<GatewayRequest> requests = gateway_->requests();
    ASSERT_GT(requests.size(), before) << "no model request reached the gateway\n" << Describe(result);
    for (size_t i = before; i < requests.size(); ++i) {
      const GatewayRequest& request = requests[i];
      SCOPED_TRACE(request.raw);
      EXPECT_EQ(request.method + " " + request.target, "POST " + path);
      EXPECT_EQ(request.Header(key_header), key_value);
      EXPECT_EQ(RequestedModel(request.body), model);
    }
  }

  // `chat_model` is a model of the "tessaline" provider, which speaks the
  // OpenAI chat protocol; "tessaline-anth/beta" speaks Anthropic's.
  void ExpectOpenCodeWorks(const std::set<std::string>& models, const std::string& chat_model) {
    // OpenCode refreshes its model list from its own site; refused, it keeps
    // the list it ships.
    outside_.insert("CONNECT models.opencode.ai:443 HTTP/1.1");
    ProcessResult listing = RunAgent(opencode_, {"models"});
    ASSERT_EQ(listing.exit_code, 0) << Describe(listing);
    EXPECT_EQ(LinesStartingWith(listing.out, "tessaline"), models) << Describe(listing);
    ExpectPrompt(opencode_, {"run", "-m", "tessaline/" + chat_model, "say hi"}, "/v1/chat/completions", chat_model,
                 "Authorization", std::string("Bearer ") + kKey);
    ExpectPrompt(opencode_, {"run", "-m", "tessaline-anth/beta", "say hi"}, "/v1/messages", "beta", "x-api-key",
                 kKey);
  }

  void ExpectCodexWorks(const std::set<std::string>& slugs, const std::string& default_model) {
    // Codex's own services at GitHub and ChatGPT; refused, it goes on.
    for (const char* host : {"github.com", "api.github.com", "chatgpt.com", "ab.chatgpt.com"}) {
      outside_.insert(std::string("CONNECT ") + host + ":443 HTTP/1.1");
    }
    ProcessResult listing = RunAgent(codex_, {"debug", "models"});
    ASSERT_EQ(listing.exit_code, 0) << Describe(listing);
    EXPECT_EQ(CodexSlugs(listing.out), slugs) << Describe(listing);
    ExpectPrompt(codex_, {"exec", "--skip-git-repo-check", "say hi"}, "/v1/responses", default_model,
                 "Authorization", std::string("Bearer ") + kKey);
  }

  std::string opencode_;
  std::string codex_;
  std::unique_ptr<ScopedTempDir> scratch_;
  std::unique_ptr<TestProxy> proxy_;
  std::unique_ptr<TestGateway> gateway_;
  std::set<std::string> outside_;  // first lines that may reach the proxy, which refuses them
};

TEST_F(RealAgents, OpenCodeRunsOnAFreshSetupAndOnASecondOne) {
  StartGateway(kCatalogue);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("setup run " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(RunSetup(Agent::kOpenCode));
    ASSERT_NO_FATAL_FAILURE(ExpectOpenCodeWorks({"tessaline/alpha", "tessaline-anth/beta"}, "alpha"));
  }
}

TEST_F(RealAgents, CodexRunsOnAFreshSetupAndOnASecondOne) {
  StartGateway(kCatalogue);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("setup run " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(RunSetup(Agent::kCodex));
    ASSERT_NO_FATAL_FAILURE(ExpectCodexWorks({"alpha-1", "beta-2", "gamma-3"}, "alpha-1"));
  }
}

TEST_F(RealAgents, OpenCodeRunsOnAwkwardCatalogueData) {
  StartGateway(kAwkwardCatalogue);
  ASSERT_NO_FATAL_FAILURE(RunSetup(Agent::kOpenCode));
  ASSERT_NO_FATAL_FAILURE(ExpectOpenCodeWorks(
      {"tessaline/alpha", "tessaline/anon", "tessaline/delta", "tessaline/noid", "tessaline-anth/beta"}, "delta"));
}

TEST_F(RealAgents, CodexRunsOnAwkwardCatalogueData) {
  StartGateway(kAwkwardCatalogue);
  ASSERT_NO_FATAL_FAILURE(RunSetup(Agent::kCodex));
  ASSERT_NO_FATAL_FAILURE(ExpectCodexWorks({"alpha-1", "beta-2", "delta-4"}, "delta-4"));
}

}  // namespace
}  // namespace tessaline
