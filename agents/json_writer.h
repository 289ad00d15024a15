#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agents/json_document.h"

namespace tessaline {

/// The indented JSON text of `value`: two blanks per level, "\n" line ends,
/// ": " after a name, {} and [] for empty ones, no line end after the last
/// bracket. Strings are escaped so that the text is pure ASCII: \b \t \n \f \r
/// and \\ as such; " & ' + < > ` , the other control characters, U+007F and
/// every character from U+0080 on as \uXXXX (upper-case hex, UTF-16 code units,
/// so a surrogate pair above U+FFFF); invalid UTF-8 as \uFFFD. Numbers are
/// written as their text, members in their order (repeated names included).
std::string WriteIndentedJson(const JsonValue& value);
std::string WriteIndentedJson(const JsonObject& object);

/// Writes the indented JSON text of one document piece by piece, so that a long
/// array can go out one element at a time instead of first becoming part of a
/// whole document. The text is byte for byte WriteIndentedJson of the document
/// that the calls describe. A call must fit the open container: the unnamed
/// forms write the top-level value or the next element of an open array, the
/// named ones the next member of an open object.
class IndentedJsonStream {
 public:
  /// Opens an object or array; its members or elements follow until Close.
  void OpenObject();
  void OpenArray();
  void OpenObject(std::string_view name);
  void OpenArray(std::string_view name);

  /// Writes `value` whole, indented at its place.
  void Add(const JsonValue& value);
  void Add(const JsonObject& object);
  void Add(std::string_view name, const JsonValue& value);

  /// Closes the innermost open object or array ({} or [] when it got nothing).
  void Close();

  /// The whole text; every container must be closed. Leaves the stream empty,
  /// ready for another document.
  std::string Take();

 private:
  struct Open {
    bool object;
    bool empty;
  };

  void BeginItem(bool named);
  void BeginMember(std::string_view name);
  void OpenContainer(bool object);

  std::string text_;
  std::vector<Open> open_;
};

}  // namespace tessaline
