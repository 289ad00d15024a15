/*
 * Both functions send one GET through the caller's HttpClient and judge the status left after
 * redirects; a refused key check is logged and returned as false, while a failed catalogue
 * download throws.
 */
#include "gateway/gateway_client.h"

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/format.h"
#include "base/log.h"
#include "base/unicode.h"
#include "gateway/api_json.h"
#include "gateway/messages.h"

namespace tessaline {

namespace {

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

}  // namespace

bool ValidateKeyAsync(HttpClient& client) {
  HttpResponse response;
  // Caught here, below the top level, because an unreachable gateway is a
  // refusal of the run, not a failure of it; every other error propagates.
  try {
    response = client.Get("v1/check");
  } catch (const Error& error) {
    // A time-out carries kTaskCanceled and so is rethrown, whereas an oversized body also carries
    // kHttpRequest and ends as false.
    if (error.kind() != ErrorKind::kHttpRequest) throw;
    LogError(gateway_messages::kUnreachable, error);
    return false;
  }
  // A redirect that Get could not follow, such as a 302 without a Location, arrives here as an
  // ordinary response and fails.
  if (IsSuccess(response.StatusCode)) return true;
  LogError(gateway_messages::kValidationFailed, {static_cast<std::int64_t>(response.StatusCode)});
  return false;
}

ModelList GetModelsAsync(HttpClient& client) {
  HttpResponse response = client.Get("v1/models");
  if (!IsSuccess(response.StatusCode)) {
    const std::string status = std::to_string(response.StatusCode);
    // A status line like "HTTP/1.1 404" yields an empty phrase, hence the shorter message.
    throw Error(ErrorKind::kHttpRequest,
                IsBlank(response.ReasonPhrase)
                    ? Format(gateway_messages::kStatusNotSuccess, {status})
                    : Format(gateway_messages::kStatusNotSuccessWithReason, {status, response.ReasonPhrase}));
  }
  std::optional<ModelsResponse> decoded = DecodeModelsResponse(response.Body);
  if (!decoded || !decoded->Data) return ModelList();
  // The list sits inside a local optional, so return would not move it implicitly.
  return std::move(*decoded->Data);
}

}  // namespace tessaline
