#include "agents/toml_text.h"

#include <array>

#include "cli/base/error.h"
#include "cli/base/unicode.h"

namespace tessaline {

namespace {

constexpr std::string_view kProviderHeader = "[model_providers.tessaline]";

// Alternatives in the order a regex alternation would try them; they part
// after "model", so at most one can be followed by white space and "=".
constexpr std::array<std::string_view, 4> kRootKeys = {
    "model", "model_provider", "model_reasoning_effort", "model_catalog_json"};

// The start of the line after the first line feed at or after `pos`, or npos.
size_t NextLineStart(std::string_view text, size_t pos) {
  size_t feed = text.find('\n', pos);
  return feed == std::string_view::npos ? feed : feed + 1;
}

// Rules 1 and 2. When a begin marker has no end marker after it, no later one
// has either, so the scan stops there instead of searching again for each.
std::string RemoveBlocks(std::string_view text, std::string_view begin_marker) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    size_t begin = text.find(begin_marker, pos);
    if (begin == std::string_view::npos) break;
    size_t end = text.find(MarkerEnd(), begin + begin_marker.size());
    if (end == std::string_view::npos) break;
    end += MarkerEnd().size();
    if (end < text.size() && text[end] == '\r') ++end;
    if (end < text.size() && text[end] == '\n') ++end;
    out.append(text, pos, begin - pos);
    pos = end;
  }
  out.append(text, pos);
  return out;
}

// The end of a root-key line that starts at `line`, or npos when the line is
// none. The white space may cross line feeds; no attempt can rescan the white
// space of another, because a line that starts inside it starts with white space.
size_t RootKeyLineEnd(std::string_view text, size_t line) {
  std::string_view rest = text.substr(line);
  for (std::string_view key : kRootKeys) {
    if (!rest.starts_with(key)) continue;
    size_t pos = line + key.size();
    while (pos < text.size()) {
      size_t next = pos;
      if (!IsWhiteSpace(DecodeUtf8(text, next))) break;
      pos = next;
    }
    if (pos < text.size() && text[pos] == '=') {
      size_t end = NextLineStart(text, pos);
      return end == std::string_view::npos ? text.size() : end;
    }
  }
  return std::string_view::npos;
}

// The end of a hand-written provider table whose header starts at `line`, or
// npos when the line is not that header.
size_t ProviderTableEnd(std::string_view text, size_t line) {
  std::string_view rest = text.substr(line);
  if (!rest.starts_with(kProviderHeader)) return std::string_view::npos;
  rest.remove_prefix(kProviderHeader.size());
  size_t body;
  if (rest.starts_with('\n')) {
    body = line + kProviderHeader.size() + 1;
  } else if (rest.starts_with("\r\n")) {
    body = line + kProviderHeader.size() + 2;
  } else {
    return std::string_view::npos;
  }
  // The body starts a line itself: a "[" there ends the table at once.
  if (body < text.size() && text[body] == '[') return body;
  size_t next = text.find("\n[", body);
  return next == std::string_view::npos ? text.size() : next + 1;
}

// Rules 3 and 4: `match_end` gives the end of a match that starts at a line
// start, or npos. Both kinds of match end at a line start or at the end of the
// text, so the next attempt is made right where a match ends.
template <typename MatchEnd>
std::string RemoveLines(std::string_view text, MatchEnd match_end) {
  std::string out;
  out.reserve(text.size());
  size_t kept = 0;
  size_t line = 0;
  while (line < text.size()) {
    size_t end = match_end(text, line);
    if (end == std::string_view::npos) {
      line = NextLineStart(text, line);
      if (line == std::string_view::npos) break;
      continue;
    }
    out.append(text, kept, line - kept);
    kept = line = end;
  }
  out.append(text, kept);
  return out;
}

}  // namespace

std::string MarkerStart(std::string_view name) {
  std::string marker = "# BEGIN TESSALINE ";
  marker += name;
  marker += " MANAGED BLOCK";
  return marker;
}

std::string TomlString(const std::optional<std::string>& value) {
  if (!value) throw Error(ErrorKind::kArgument, "Value cannot be null. (Parameter 'value')");
  std::string out = "\"";
  out.reserve(value->size() + 2);
  for (char c : *value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string RemoveLegacyTessalineSettings(std::string_view text) {
  std::string out = RemoveBlocks(text, MarkerStart("ROOT"));
  out = RemoveBlocks(out, MarkerStart("PROVIDER"));
  out = RemoveLines(out, RootKeyLineEnd);
  return RemoveLines(out, ProviderTableEnd);
}

}  // namespace tessaline
