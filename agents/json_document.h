#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tessaline {

class JsonArray;
class JsonObject;
class JsonTextParser;

/// The kinds of JSON value.
enum class JsonKind : uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

/// One value of the mutable JSON document model: null, a boolean, a number, a
/// string, an array or an object. A value owns what it holds; it can be moved
/// but not copied, so no array or object is ever shared by two places.
class JsonValue {
 public:
  /// The null value.
  JsonValue() noexcept { Clear(); }
  /// Takes `object` over.
  JsonValue(JsonObject object);  // NOLINT: implicit, so Set("x", JsonObject()) reads well
  /// Takes `array` over.
  JsonValue(JsonArray array);  // NOLINT
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(JsonValue&& other) noexcept;
  JsonValue(const JsonValue&) = delete;
  JsonValue& operator=(const JsonValue&) = delete;
  ~JsonValue() { Release(); }

  static JsonValue Null() noexcept { return JsonValue(); }
  static JsonValue Boolean(bool value) noexcept;
  /// A string holding the UTF-8 text `utf8` (no escapes: the text itself).
  static JsonValue String(std::string_view utf8);
  /// A number written in plain decimal digits, a minus sign first when negative.
  static JsonValue Number(int32_t value);

  JsonKind kind() const noexcept { return kind_; }
  bool IsObject() const noexcept { return kind_ == JsonKind::kObject; }
  bool IsArray() const noexcept { return kind_ == JsonKind::kArray; }

  /// The text of a string (escapes resolved) or of a number (exactly as read,
  /// or the decimal digits of a created one); empty for the other kinds.
  std::string_view text() const noexcept;

  /// The object or array this value holds. Raises Error(kInvalidOperation)
  /// when it holds another kind.
  JsonObject& AsObject();
  const JsonObject& AsObject() const;
  JsonArray& AsArray();
  const JsonArray& AsArray() const;

  /// Same kind and content: numbers by their text, objects member by member in
  /// their order (repeated names included), arrays element by element.
  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  friend class JsonTextParser;

  // Bytes 0-13 hold a text of up to 14 bytes inline; otherwise bytes 0-7 hold
  // a pointer (to the heap text, the object or the array) and bytes 8-11 the
  // size of a heap text. 16 bytes a value keeps a 20 MB document small.
  static constexpr size_t kInlineCapacity = 14;
  static constexpr uint8_t kOnHeap = 0xFF;

  /// A number with `text` as its text; the reader has checked the grammar.
  static JsonValue NumberText(std::string_view text);
  void SetText(JsonKind kind, std::string_view text);
  void* Pointer() const noexcept;
  void SetPointer(const void* pointer) noexcept;
  void Clear() noexcept {
    size_tag_ = 0;
    kind_ = JsonKind::kNull;
  }
  void Release() noexcept;

  alignas(8) char bytes_[kInlineCapacity];
  uint8_t size_tag_;  // inline size 0-14, or kOnHeap
  JsonKind kind_;
};

/// A member of an object: a name and a value.
class JsonMember {
 public:
  JsonMember(std::string_view name, JsonValue value) : name_(JsonValue::String(name)), value_(std::move(value)) {}

  std::string_view name() const noexcept { return name_.text(); }
  JsonValue& value() noexcept { return value_; }
  const JsonValue& value() const noexcept { return value_; }

 private:
  friend class JsonTextParser;

  /// `name` is a string value.
  JsonMember(JsonValue name, JsonValue value) noexcept : name_(std::move(name)), value_(std::move(value)) {}

  JsonValue name_;  // a string value: the same compact storage
  JsonValue value_;
};

/// An object: members in order, names compared exactly (byte for byte).
///
/// An object read from text may hold a name more than once and keeps its
/// members as read. The first Find or Set takes the members in by name; a name
/// met a second time makes that call raise Error(kArgument, "An item with the
/// same key has already been added. Key: <name> (Parameter 'key')"), and every
/// later Find or Set raises it again. members() never looks names up, so an
/// object nobody looks into is written back with all its members.
class JsonObject {
 public:
  JsonObject() noexcept = default;
  JsonObject(JsonObject&& other) noexcept = default;
  JsonObject& operator=(JsonObject&& other) noexcept = default;
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;
  ~JsonObject() = default;

  size_t size() const noexcept { return members_.size(); }
  bool empty() const noexcept { return members_.empty(); }
  /// The members in their order, repeated names included; looks nothing up.
  std::span<JsonMember> members() noexcept { return members_; }
  std::span<const JsonMember> members() const noexcept { return members_; }

  /// The value of the member named `name`, or null when there is none.
  JsonValue* Find(std::string_view name);
  const JsonValue* Find(std::string_view name) const;

  /// Sets the member named `name` to `value`: an existing member keeps its
  /// place and gets the new value, a new one goes last. Gives the stored value.
  JsonValue& Set(std::string_view name, JsonValue value);

  friend bool operator==(const JsonObject& a, const JsonObject& b);

 private:
  friend class JsonTextParser;

  /// Members as read, possibly with repeated names.
  explicit JsonObject(std::vector<JsonMember> members) noexcept
      : members_(std::move(members)), by_name_(members_.size() < 2) {}

  static constexpr size_t kNotFound = static_cast<size_t>(-1);
  size_t IndexOf(std::string_view name) const;
  void TakeInByName() const;
  void BuildSlots() const;
  void AddSlot(size_t member) const;

  std::vector<JsonMember> members_;
  // Open-addressing table of member positions + 1 (0: free), kept once an
  // object grows past a few members, so a look-up does not walk them all.
  mutable std::vector<uint32_t> slots_;
  // The members have been taken in by name: no name occurs twice.
  mutable bool by_name_ = true;
};

/// An array: values in order.
class JsonArray {
 public:
  JsonArray() noexcept = default;
  JsonArray(JsonArray&& other) noexcept = default;
  JsonArray& operator=(JsonArray&& other) noexcept = default;
  JsonArray(const JsonArray&) = delete;
  JsonArray& operator=(const JsonArray&) = delete;
  ~JsonArray() = default;

  size_t size() const noexcept { return elements_.size(); }
  bool empty() const noexcept { return elements_.empty(); }
  std::span<JsonValue> elements() noexcept { return elements_; }
  std::span<const JsonValue> elements() const noexcept { return elements_; }
  JsonValue& operator[](size_t index) { return elements_[index]; }
  const JsonValue& operator[](size_t index) const { return elements_[index]; }

  /// Appends `value` as the last element; gives the stored value.
  JsonValue& Add(JsonValue value);

  friend bool operator==(const JsonArray& a, const JsonArray& b) { return a.elements_ == b.elements_; }

 private:
  friend class JsonTextParser;

  explicit JsonArray(std::vector<JsonValue> elements) noexcept : elements_(std::move(elements)) {}

  std::vector<JsonValue> elements_;
};

}  // namespace tessaline
