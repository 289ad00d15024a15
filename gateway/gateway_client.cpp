#include "gateway/gateway_client.h"

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/log.h"
#include "base/unicode.h"
#include "gateway/api_json.h"

namespace tessaline {

namespace {

constexpr const char* kValidationFailed = "Tessaline key validation failed with HTTP {StatusCode}.";
constexpr const char* kUnreachable = "Could not reach the Tessaline endpoint.";
constexpr const char* kStatusNotSuccess = "Response status code does not indicate success: ";

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

}  // namespace

bool ValidateKeyAsync(HttpClient& client) {
  HttpResponse response;
  // Caught here, below the top level, because an unreachable gateway is a
  // refusal of the run, not a failure of it; every other error propagates.
  try {
    response = client.Get("v1/check");
  } catch (const Error& error) {
    if (error.kind() != ErrorKind::kHttpRequest) throw;
    LogError(kUnreachable, error);
    return false;
  }
  if (IsSuccess(response.StatusCode)) return true;
  LogError(kValidationFailed, {static_cast<std::int64_t>(response.StatusCode)});
  return false;
}

ModelList GetModelsAsync(HttpClient& client) {
  HttpResponse response = client.Get("v1/models");
  if (!IsSuccess(response.StatusCode)) {
    std::string message = kStatusNotSuccess + std::to_string(response.StatusCode);
    message += IsBlank(response.ReasonPhrase) ? "." : " (" + response.ReasonPhrase + ").";
    throw Error(ErrorKind::kHttpRequest, message);
  }
  std::optional<ModelsResponse> decoded = DecodeModelsResponse(response.Body);
  if (!decoded || !decoded->Data) return ModelList();
  return std::move(*decoded->Data);
}

}  // namespace tessaline
