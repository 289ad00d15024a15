#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <utility>

namespace tessaline {

class JsonArray;
class JsonMember;
class JsonObject;
class JsonTextParser;

namespace json_internal {
/// The items of one object or array in one allocation, followed by the texts
/// that the reader copied in with them (json_document.cpp).
struct Block;
/// The memory in which the reader puts the blocks of one document, freed when
/// the last of them goes.
struct Arena;
/// A new arena, held once by the caller.
Arena* NewArena();
/// Drops one hold on `arena`; it goes with the last.
void ReleaseArena(Arena* arena) noexcept;
}  // namespace json_internal

/// The kinds of JSON value.
enum class JsonKind : uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

/// One value of the mutable JSON document model: null, a boolean, a number, a
/// string, an array or an object. A value owns what it holds; it can be moved
/// but not copied, so no array or object is ever shared by two places. The
/// values of one parse share its memory (freed when the last goes), so they
/// belong to one thread at a time.
class JsonValue {
 public:
  /// The null value.
  JsonValue() noexcept : tag_(0), kind_(JsonKind::kNull) {}
  /// Takes `object` over.
  JsonValue(JsonObject object) noexcept;  // implicit, so that Set("x", JsonObject()) reads well
  /// Takes `array` over.
  JsonValue(JsonArray array) noexcept;
  /// Takes over what `other` holds and leaves it null. A text that the reader
  /// put beside its object or array is copied instead, so that the value
  /// stays good when the document it came from goes (this may allocate).
  JsonValue(JsonValue&& other);
  /// Releases what this value held, then takes over as the move constructor
  /// does; `other` may lie inside this value.
  JsonValue& operator=(JsonValue&& other);
  JsonValue(const JsonValue&) = delete;
  JsonValue& operator=(const JsonValue&) = delete;
  ~JsonValue() {
    if (kind_ >= JsonKind::kArray || tag_ == kHeap) Release();
  }

  /// null; also what a member set to an absent value holds.
  static JsonValue Null() noexcept { return JsonValue(); }
  /// true or false.
  static JsonValue Boolean(bool value) noexcept;
  /// A string holding the UTF-8 text `utf8` (the text itself, no escapes).
  static JsonValue String(std::string_view utf8);
  /// A number written in plain decimal digits, a minus sign first when negative.
  static JsonValue Number(int32_t value);

  /// What this value is; true and false are two kinds.
  JsonKind kind() const noexcept { return kind_; }
  /// kind() is kObject.
  bool IsObject() const noexcept { return kind_ == JsonKind::kObject; }
  /// kind() is kArray.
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
  friend class JsonArray;
  friend class JsonMember;
  friend class JsonObject;
  friend class JsonTextParser;
  friend struct json_internal::Block;

  // Where a text is: tags 0-14 are the size of a text inline in storage_;
  // otherwise storage_ holds a pointer and, at byte 8, a 32-bit size.
  static constexpr size_t kInlineCapacity = 14;
  static constexpr uint8_t kHeap = 0xFD;      // owned, from new char[]
  static constexpr uint8_t kPooled = 0xFE;    // in the arena of the object or array that holds the value
  static constexpr uint8_t kBorrowed = 0xFF;  // in the text being parsed; only while the reader works

  /// A number or string whose text stays in the parsed text; the reader turns
  /// it into one that owns its text (Own) or copies it with its container.
  static JsonValue Borrowed(JsonKind kind, std::string_view text);
  /// Makes a borrowed text owned.
  void Own();
  /// A borrowed text copied to `pool`, which must have room; gives the end of the copy.
  char* PoolInto(char* pool) noexcept;
  size_t BorrowedSize() const noexcept { return tag_ == kBorrowed ? text().size() : 0; }
  /// Takes over what `other` holds, a pooled text staying where it is, and
  /// leaves `other` null. This value must be null.
  void TakeFrom(JsonValue& other) noexcept;

  void TakeContainer(JsonValue& other) noexcept;
  void CopyPooled(JsonValue& other);
  [[noreturn]] static void ThrowWrongKind(JsonKind wanted);
  void SetText(JsonKind kind, std::string_view text);
  void SetPointerText(uint8_t tag, const char* chars, size_t size) noexcept;
  void Release() noexcept;

  alignas(8) unsigned char storage_[kInlineCapacity];  // a text, or the JsonObject or JsonArray handle
  uint8_t tag_;
  JsonKind kind_;
};

/// A member of an object: a name and a value.
class JsonMember {
 public:
  /// The member `name` (UTF-8) with `value`.
  JsonMember(std::string_view name, JsonValue value) : name_(JsonValue::String(name)), value_(std::move(value)) {}

  /// The name, escapes resolved.
  std::string_view name() const noexcept { return name_.text(); }
  /// The value, which the caller may change or replace.
  JsonValue& value() noexcept { return value_; }
  const JsonValue& value() const noexcept { return value_; }

 private:
  friend class JsonObject;
  friend class JsonTextParser;
  friend struct json_internal::Block;

  /// `name` is a string value; both are taken over as TakeFrom does.
  JsonMember(JsonValue&& name, JsonValue&& value) noexcept {
    name_.TakeFrom(name);
    value_.TakeFrom(value);
  }
  /// Takes `from` over, pooled texts staying where they are (see TakeFrom).
  struct Relocation {};
  JsonMember(Relocation, JsonMember& from) noexcept : JsonMember(std::move(from.name_), std::move(from.value_)) {}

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
  /// A new object without members.
  JsonObject() noexcept = default;
  /// Takes the members of `other` over and leaves it empty.
  JsonObject(JsonObject&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  /// Drops the members held, then takes those of `other`, which may lie inside this object.
  JsonObject& operator=(JsonObject&& other) noexcept;
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;
  ~JsonObject();

  /// The number of members, repeated names counted each time.
  size_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }
  /// The members in their order, repeated names included; looks nothing up.
  std::span<JsonMember> members() noexcept;
  std::span<const JsonMember> members() const noexcept;

  /// The value of the member named `name`, or null when there is none.
  JsonValue* Find(std::string_view name);
  const JsonValue* Find(std::string_view name) const;

  /// Sets the member named `name` to `value`: an existing member keeps its
  /// place and gets the new value, a new one goes last. Gives the stored value.
  JsonValue& Set(std::string_view name, JsonValue value);

  /// The same members in the same order (see JsonValue's ==); looks nothing up.
  friend bool operator==(const JsonObject& a, const JsonObject& b);

 private:
  friend class JsonTextParser;

  /// The members as read, repeated names included, taken from the reader's
  /// stack into `arena` with their borrowed texts copied in.
  static JsonObject Adopt(std::span<JsonMember> members, json_internal::Arena& arena);
  static constexpr size_t kNotFound = static_cast<size_t>(-1);
  size_t IndexOf(std::string_view name) const;

  json_internal::Block* block_ = nullptr;  // null while empty
};

/// An array: values in order.
class JsonArray {
 public:
  /// A new array without elements.
  JsonArray() noexcept = default;
  /// Takes the elements of `other` over and leaves it empty.
  JsonArray(JsonArray&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  /// Drops the elements held, then takes those of `other`, which may lie inside this array.
  JsonArray& operator=(JsonArray&& other) noexcept;
  JsonArray(const JsonArray&) = delete;
  JsonArray& operator=(const JsonArray&) = delete;
  ~JsonArray();

  size_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }
  /// The elements in their order.
  std::span<JsonValue> elements() noexcept;
  std::span<const JsonValue> elements() const noexcept;
  /// The element at `index`, which must be below size().
  JsonValue& operator[](size_t index) { return elements()[index]; }
  const JsonValue& operator[](size_t index) const { return elements()[index]; }

  /// Appends `value` as the last element; gives the stored value.
  JsonValue& Add(JsonValue value);

  /// The same elements in the same order (see JsonValue's ==).
  friend bool operator==(const JsonArray& a, const JsonArray& b);

 private:
  friend class JsonTextParser;

  /// The elements as read, taken from the reader's stack (see JsonObject::Adopt).
  static JsonArray Adopt(std::span<JsonValue> elements, json_internal::Arena& arena);

  json_internal::Block* block_ = nullptr;  // null while empty
};

// Inline: these lie on every path of the reader and the writer.

inline JsonValue::JsonValue(JsonValue&& other) : JsonValue() {
  if (other.tag_ == kPooled) {
    CopyPooled(other);
  } else {
    TakeFrom(other);
  }
}

inline void JsonValue::TakeFrom(JsonValue& other) noexcept {
  if (other.kind_ >= JsonKind::kArray) {
    TakeContainer(other);
    return;
  }
  std::memcpy(storage_, other.storage_, sizeof storage_);
  tag_ = other.tag_;
  kind_ = other.kind_;
  other.tag_ = 0;
  other.kind_ = JsonKind::kNull;
}

inline std::string_view JsonValue::text() const noexcept {
  if (kind_ != JsonKind::kString && kind_ != JsonKind::kNumber) return {};
  if (tag_ <= kInlineCapacity) return std::string_view(reinterpret_cast<const char*>(storage_), tag_);
  const char* chars;
  uint32_t size;
  std::memcpy(&chars, storage_, sizeof chars);
  std::memcpy(&size, storage_ + sizeof chars, sizeof size);
  return std::string_view(chars, size);
}

inline JsonObject& JsonValue::AsObject() {
  if (kind_ != JsonKind::kObject) ThrowWrongKind(JsonKind::kObject);
  return *std::launder(reinterpret_cast<JsonObject*>(storage_));
}

inline const JsonObject& JsonValue::AsObject() const {
  if (kind_ != JsonKind::kObject) ThrowWrongKind(JsonKind::kObject);
  return *std::launder(reinterpret_cast<const JsonObject*>(storage_));
}

inline JsonArray& JsonValue::AsArray() {
  if (kind_ != JsonKind::kArray) ThrowWrongKind(JsonKind::kArray);
  return *std::launder(reinterpret_cast<JsonArray*>(storage_));
}

inline const JsonArray& JsonValue::AsArray() const {
  if (kind_ != JsonKind::kArray) ThrowWrongKind(JsonKind::kArray);
  return *std::launder(reinterpret_cast<const JsonArray*>(storage_));
}

}  // namespace tessaline
