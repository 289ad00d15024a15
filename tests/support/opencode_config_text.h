#pragma once

// The OpenCode files that the OpenCode writer makes of the worked-example
// catalogue, byte for byte.

#include <string>
#include <string_view>

namespace tessaline::testing {

/// opencode.json for the worked example: "alpha-1" (shown as "Alpha One",
/// model id "alpha", an npm package, text and image in) and "beta-2" (model id
/// "beta", text out) of provider "tessaline", and "gamma-3" of none.
/// `leading_members` (indented member lines, each ending in ",\n") come before
/// "provider"; `base_url` is the endpoint with "/v1".
inline std::string WorkedExampleOpenCodeConfig(std::string_view base_url, std::string_view leading_members = "") {
  std::string text = "{\n";
  text += leading_members;
  text += "  \"provider\": {\n"
          "    \"tessaline\": {\n"
          "      \"npm\": \"sample-npm-package\",\n"
          "      \"name\": \"Tessaline\",\n"
          "      \"options\": {\n"
          "        \"baseURL\": \"";
  text += base_url;
  text += "\"\n"
          "      },\n"
          "      \"models\": {\n"
          "        \"alpha\": {\n"
          "          \"name\": \"Alpha One\",\n"
          "          \"modalities\": {\n"
          "            \"input\": [\n"
          "              \"text\",\n"
          "              \"image\"\n"
          "            ],\n"
          "            \"output\": [\n"
          "              \"text\"\n"
          "            ]\n"
          "          }\n"
          "        },\n"
          "        \"beta\": {\n"
          "          \"name\": \"beta-2\",\n"
          "          \"modalities\": {\n"
          "            \"input\": [\n"
          "              \"text\"\n"
          "            ],\n"
          "            \"output\": [\n"
          "              \"text\"\n"
          "            ]\n"
          "          }\n"
          "        }\n"
          "      }\n"
          "    }\n"
          "  }\n"
          "}";
  return text;
}

/// auth.json holding only the "tessaline" entry with `key` (a key that JSON
/// writes without escapes).
inline std::string OpenCodeKeyStoreText(std::string_view key) {
  std::string text = "{\n  \"tessaline\": {\n    \"type\": \"api\",\n    \"key\": \"";
  text += key;
  text += "\"\n  }\n}";
  return text;
}

}  // namespace tessaline::testing
