#include "agents/toml_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "agents/messages.h"
#include "base/error.h"
#include "base/unicode.h"

namespace tessaline {

namespace {

constexpr size_t kNone = std::string_view::npos;

constexpr std::string_view kRootKey = "model";
// The other root keys; each begins with "model_", so a line that starts with
// one of them cannot match as `model` (the "_" is neither white space nor "=").
constexpr std::string_view kLongerRootKeys[] = {"model_provider", "model_reasoning_effort", "model_catalog_json"};
constexpr std::string_view kProviderHeader = "[model_providers.tessaline]";

// A fixed text to look for. Boyer-Moore keeps the search linear even on a
// text made of the marker's first character, where find() would stop and
// compare at every position.
class Needle {
 public:
  explicit Needle(std::string text) : text_(std::move(text)), searcher_(text_.begin(), text_.end()) {}
  Needle(const Needle&) = delete;  // the searcher points into text_
  Needle& operator=(const Needle&) = delete;
  size_t size() const { return text_.size(); }
  size_t FindIn(std::string_view text, size_t pos) const {
    auto found = std::search(text.begin() + static_cast<std::ptrdiff_t>(pos), text.end(), searcher_);
    return found == text.end() ? kNone : static_cast<size_t>(found - text.begin());
  }

 private:
  std::string text_;
  std::boyer_moore_searcher<std::string::const_iterator> searcher_;
};

// A match of one rule: [begin, end).
struct Match {
  size_t begin;
  size_t end;
};
constexpr Match kNoMatch = {kNone, kNone};

// The start of the line after the first line feed at or after `pos`, or npos.
size_t NextLineStart(std::string_view text, size_t pos) {
  size_t feed = text.find('\n', pos);
  return feed == kNone ? kNone : feed + 1;
}

// The first line start after `pos` whose first byte is `first`, or npos.
// Past the first few bytes, blocks are tested whole (a loop the compiler
// vectorises), so that a text of many short lines costs no call per line.
size_t FindLineStartingWith(std::string_view text, size_t pos, char first) {
  constexpr size_t kNear = 16;
  constexpr size_t kBlock = 64;
  if (text.size() < 2) return kNone;
  const char* s = text.data();
  const size_t last = text.size() - 1;  // a line feed there starts no line
  const auto scan = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      if (s[i] == '\n' && s[i + 1] == first) return i + 1;
    }
    return kNone;
  };
  size_t i = std::min(pos + kNear, last);
  if (size_t found = scan(pos, i); found != kNone) return found;
  for (; i + kBlock <= last; i += kBlock) {
    uint8_t hit = 0;
    for (size_t k = i; k < i + kBlock; ++k) hit |= static_cast<uint8_t>((s[k] == '\n') & (s[k + 1] == first));
    if (hit != 0) break;
  }
  return scan(i, last);
}

// Rules 1 and 2. When a begin marker has no end marker after it, no later one
// has either, so the search stops there instead of trying the next marker.
Match FindBlock(std::string_view text, size_t pos, const Needle& begin_marker) {
  static const Needle kEnd{std::string(MarkerEnd())};
  size_t begin = begin_marker.FindIn(text, pos);
  if (begin == kNone) return kNoMatch;
  size_t end = kEnd.FindIn(text, begin + begin_marker.size());
  if (end == kNone) return kNoMatch;
  end += kEnd.size();
  if (end < text.size() && text[end] == '\r') ++end;
  if (end < text.size() && text[end] == '\n') ++end;
  return {begin, end};
}

// The end of the white space that starts at `pos`.
size_t SkipWhiteSpace(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      if (byte != ' ' && (byte < '\t' || byte > '\r')) break;
      ++pos;
      continue;
    }
    size_t next = pos;
    if (!IsWhiteSpace(DecodeUtf8(text, next))) break;
    pos = next;
  }
  return pos;
}

// The end of a root-key line that starts at `line`, or npos when the line is
// none. The white space may cross line feeds; no attempt rescans the white
// space of another, because a line that starts inside it starts with white space.
size_t RootKeyLineEnd(std::string_view text, size_t line) {
  std::string_view rest = text.substr(line);
  if (!rest.starts_with(kRootKey)) return kNone;
  size_t key_end = line + kRootKey.size();
  for (std::string_view key : kLongerRootKeys) {
    if (rest.starts_with(key)) key_end = line + key.size();
  }
  size_t pos = SkipWhiteSpace(text, key_end);
  if (pos == text.size() || text[pos] != '=') return kNone;
  size_t end = NextLineStart(text, pos);
  return end == kNone ? text.size() : end;
}

// The end of a hand-written provider table whose header starts at `line`, or
// npos when the line is not that header.
size_t ProviderTableEnd(std::string_view text, size_t line) {
  std::string_view rest = text.substr(line);
  if (!rest.starts_with(kProviderHeader)) return kNone;
  rest.remove_prefix(kProviderHeader.size());
  size_t body;
  if (rest.starts_with('\n')) {
    body = line + kProviderHeader.size() + 1;
  } else if (rest.starts_with("\r\n")) {
    body = line + kProviderHeader.size() + 2;
  } else {
    return kNone;
  }
  // The body starts a line itself: a "[" there ends the table at once.
  if (body < text.size() && text[body] == '[') return body;
  size_t next = FindLineStartingWith(text, body, '[');
  return next == kNone ? text.size() : next;
}

// Rules 3 and 4: the first line at or after the line start `pos` that begins
// with `first` and for which `line_end` gives the end of a match. A failed
// line is never looked at again.
template <typename LineEnd>
Match FindLine(std::string_view text, size_t pos, char first, LineEnd line_end) {
  size_t line = pos < text.size() && text[pos] == first ? pos : FindLineStartingWith(text, pos, first);
  for (; line != kNone; line = FindLineStartingWith(text, line, first)) {
    size_t end = line_end(text, line);
    if (end != kNone) return {line, end};
  }
  return kNoMatch;
}

// Removes every match that `find` gives, in place. Each search starts where
// the last match ended; for the line rules that is a line start again, since
// their matches end at one or at the end of the text. The kept text only moves
// down, so what lies at or after the search position is still the input.
template <typename Find>
void RemoveMatches(std::string& text, Find find) {
  size_t kept_end = 0;  // the kept text so far is text[0, kept_end)
  size_t pos = 0;
  const auto keep = [&](size_t end) {
    if (kept_end != pos) {
      std::copy(text.begin() + static_cast<std::ptrdiff_t>(pos), text.begin() + static_cast<std::ptrdiff_t>(end),
                text.begin() + static_cast<std::ptrdiff_t>(kept_end));
    }
    kept_end += end - pos;
  };
  while (true) {
    Match match = find(std::string_view(text), pos);
    if (match.begin == kNone) break;
    keep(match.begin);
    pos = match.end;
  }
  keep(text.size());
  text.resize(kept_end);
}

}  // namespace

std::string MarkerStart(std::string_view name) {
  std::string marker = "# BEGIN TESSALINE ";
  marker += name;
  marker += " MANAGED BLOCK";
  return marker;
}

std::string TomlString(const std::optional<std::string>& value) {
  if (!value) throw Error(ErrorKind::kArgument, std::string(agents_messages::kNullValue));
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
  static const Needle kRootBegin{MarkerStart("ROOT")};
  static const Needle kProviderBegin{MarkerStart("PROVIDER")};
  std::string out(text);
  for (const Needle* marker : {&kRootBegin, &kProviderBegin}) {
    RemoveMatches(out, [&](std::string_view t, size_t pos) { return FindBlock(t, pos, *marker); });
  }
  RemoveMatches(out, [](std::string_view t, size_t pos) { return FindLine(t, pos, 'm', RootKeyLineEnd); });
  RemoveMatches(out, [](std::string_view t, size_t pos) { return FindLine(t, pos, '[', ProviderTableEnd); });
  return out;
}

}  // namespace tessaline
