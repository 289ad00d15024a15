#pragma once

#include <string_view>

namespace tessaline::gateway_messages {

// What the gateway client and the HTTP client report, in one place. "{0}" and
// "{1}" are filled by Format (base/format.h); "{StatusCode}" is a log template.

// The key check and the catalogue download.
inline constexpr std::string_view kValidationFailed = "Tessaline key validation failed with HTTP {StatusCode}.";
inline constexpr std::string_view kUnreachable = "Could not reach the Tessaline endpoint.";
/// {0}: the status code.
inline constexpr std::string_view kStatusNotSuccess = "Response status code does not indicate success: {0}.";
/// {0}: the status code, {1}: the reason phrase.
inline constexpr std::string_view kStatusNotSuccessWithReason =
    "Response status code does not indicate success: {0} ({1}).";
/// {0}: the index of the entry.
inline constexpr std::string_view kEmptyModelEntry =
    "The model catalogue holds an empty entry (null) at $.data[{0}]; the setup cannot use it.";
/// Refuses an answer whose records would pass the decoder's memory budget;
/// api_json.cpp checks that it names the budget.
inline constexpr std::string_view kOverBudget =
    "The model catalogue needs more memory than allowed: more than 3 times the size of the answer and more than 32 MiB.";

// The HTTP client.
inline constexpr std::string_view kInvalidUri = "Invalid URI: The format of the URI could not be determined.";
/// {0}: the scheme.
inline constexpr std::string_view kSchemeNotSupported = "The '{0}' scheme is not supported.";
inline constexpr std::string_view kHeaderNotAscii = "Request headers must contain only ASCII characters.";
inline constexpr std::string_view kHeaderNewLine = "Request headers must not contain new-line or NUL characters.";
/// {0}: the time-out in seconds.
inline constexpr std::string_view kTimedOut =
    "The request was canceled due to the configured HttpClient.Timeout of {0} seconds elapsing.";
inline constexpr std::string_view kOperationTimedOut = "The operation has timed out.";
inline constexpr std::string_view kNoHandle = "libcurl could not create a transfer handle.";
/// Names the HTTP client's body limit; http_client.cpp checks that the two agree.
inline constexpr std::string_view kBodyTooLarge = "The response body exceeds the limit of 67108864 bytes (64 MiB).";

// Loading libcurl.
/// {0}: the library's file name, {1}: why it failed.
inline constexpr std::string_view kCurlNotLoaded = "The HTTP client needs {0}, which could not be loaded: {1}";
/// {0}: the function's name.
inline constexpr std::string_view kCurlFunctionMissing = "it has no function {0}.";
inline constexpr std::string_view kCurlUnknownReason = "unknown reason.";

}  // namespace tessaline::gateway_messages
