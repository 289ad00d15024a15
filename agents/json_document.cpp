#include "agents/json_document.h"

#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "cli/base/error.h"

namespace tessaline {

namespace {

// Small objects are searched member by member; a table pays off only beyond this.
constexpr size_t kLinearSearchLimit = 8;

size_t HashName(std::string_view name) { return std::hash<std::string_view>()(name); }

Error RepeatedNameError(std::string_view name) {
  return Error(ErrorKind::kArgument,
               "An item with the same key has already been added. Key: " + std::string(name) +
                   " (Parameter 'key')");
}

Error WrongKindError(std::string_view wanted) {
  return Error(ErrorKind::kInvalidOperation, "The JSON value is not " + std::string(wanted) + ".");
}

}  // namespace

// ---------------------------------------------------------------- JsonValue

JsonValue::JsonValue(JsonObject object) {
  kind_ = JsonKind::kObject;
  size_tag_ = 0;
  SetPointer(new JsonObject(std::move(object)));
}

JsonValue::JsonValue(JsonArray array) {
  kind_ = JsonKind::kArray;
  size_tag_ = 0;
  SetPointer(new JsonArray(std::move(array)));
}

JsonValue::JsonValue(JsonValue&& other) noexcept {
  std::memcpy(static_cast<void*>(this), &other, sizeof *this);
  other.Clear();
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    Release();
    std::memcpy(static_cast<void*>(this), &other, sizeof *this);
    other.Clear();
  }
  return *this;
}

void JsonValue::Release() noexcept {
  switch (kind_) {
    case JsonKind::kObject:
      delete static_cast<JsonObject*>(Pointer());
      break;
    case JsonKind::kArray:
      delete static_cast<JsonArray*>(Pointer());
      break;
    case JsonKind::kString:
    case JsonKind::kNumber:
      if (size_tag_ == kOnHeap) delete[] static_cast<char*>(Pointer());
      break;
    default:
      break;
  }
  Clear();
}

void* JsonValue::Pointer() const noexcept {
  void* pointer;
  std::memcpy(&pointer, bytes_, sizeof pointer);
  return pointer;
}

void JsonValue::SetPointer(const void* pointer) noexcept { std::memcpy(bytes_, &pointer, sizeof pointer); }

void JsonValue::SetText(JsonKind kind, std::string_view text) {
  kind_ = kind;
  if (text.size() <= kInlineCapacity) {
    size_tag_ = static_cast<uint8_t>(text.size());
    if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
    return;
  }
  if (text.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("JSON text too long");
  char* chars = new char[text.size()];
  std::memcpy(chars, text.data(), text.size());
  size_tag_ = kOnHeap;
  SetPointer(chars);
  auto size = static_cast<uint32_t>(text.size());
  std::memcpy(bytes_ + sizeof(void*), &size, sizeof size);
}

std::string_view JsonValue::text() const noexcept {
  if (kind_ != JsonKind::kString && kind_ != JsonKind::kNumber) return {};
  if (size_tag_ != kOnHeap) return std::string_view(bytes_, size_tag_);
  uint32_t size;
  std::memcpy(&size, bytes_ + sizeof(void*), sizeof size);
  return std::string_view(static_cast<const char*>(Pointer()), size);
}

JsonValue JsonValue::Boolean(bool value) noexcept {
  JsonValue result;
  result.kind_ = value ? JsonKind::kTrue : JsonKind::kFalse;
  return result;
}

JsonValue JsonValue::String(std::string_view utf8) {
  JsonValue result;
  result.SetText(JsonKind::kString, utf8);
  return result;
}

JsonValue JsonValue::Number(int32_t value) {
  char digits[16];
  auto [end, ignored] = std::to_chars(digits, digits + sizeof digits, value);
  return NumberText(std::string_view(digits, static_cast<size_t>(end - digits)));
}

JsonValue JsonValue::NumberText(std::string_view text) {
  JsonValue result;
  result.SetText(JsonKind::kNumber, text);
  return result;
}

JsonObject& JsonValue::AsObject() {
  if (kind_ != JsonKind::kObject) throw WrongKindError("an object");
  return *static_cast<JsonObject*>(Pointer());
}

const JsonObject& JsonValue::AsObject() const {
  if (kind_ != JsonKind::kObject) throw WrongKindError("an object");
  return *static_cast<const JsonObject*>(Pointer());
}

JsonArray& JsonValue::AsArray() {
  if (kind_ != JsonKind::kArray) throw WrongKindError("an array");
  return *static_cast<JsonArray*>(Pointer());
}

const JsonArray& JsonValue::AsArray() const {
  if (kind_ != JsonKind::kArray) throw WrongKindError("an array");
  return *static_cast<const JsonArray*>(Pointer());
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case JsonKind::kString:
    case JsonKind::kNumber:
      return a.text() == b.text();
    case JsonKind::kObject:
      return a.AsObject() == b.AsObject();
    case JsonKind::kArray:
      return a.AsArray() == b.AsArray();
    default:
      return true;
  }
}

// --------------------------------------------------------------- JsonObject

size_t JsonObject::IndexOf(std::string_view name) const {
  if (!by_name_) TakeInByName();
  if (slots_.empty()) {
    for (size_t i = 0; i < members_.size(); ++i) {
      if (members_[i].name() == name) return i;
    }
    return kNotFound;
  }
  const size_t mask = slots_.size() - 1;
  for (size_t slot = HashName(name) & mask;; slot = (slot + 1) & mask) {
    uint32_t entry = slots_[slot];
    if (entry == 0) return kNotFound;
    if (members_[entry - 1].name() == name) return entry - 1;
  }
}

void JsonObject::TakeInByName() const {
  if (members_.size() <= kLinearSearchLimit) {
    for (size_t i = 1; i < members_.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (members_[j].name() == members_[i].name()) throw RepeatedNameError(members_[i].name());
      }
    }
  } else {
    BuildSlots();  // raises on the first name met a second time
  }
  by_name_ = true;
}

void JsonObject::BuildSlots() const {
  size_t capacity = 16;
  while (capacity < members_.size() * 2) capacity *= 2;
  std::vector<uint32_t> slots(capacity, 0);
  const size_t mask = capacity - 1;
  for (size_t i = 0; i < members_.size(); ++i) {
    std::string_view name = members_[i].name();
    size_t slot = HashName(name) & mask;
    for (; slots[slot] != 0; slot = (slot + 1) & mask) {
      if (members_[slots[slot] - 1].name() == name) throw RepeatedNameError(name);
    }
    slots[slot] = static_cast<uint32_t>(i + 1);
  }
  slots_ = std::move(slots);
}

void JsonObject::AddSlot(size_t member) const {
  if (slots_.empty()) {
    if (members_.size() > kLinearSearchLimit) BuildSlots();
    return;
  }
  if (members_.size() * 2 > slots_.size()) {
    BuildSlots();
    return;
  }
  const size_t mask = slots_.size() - 1;
  size_t slot = HashName(members_[member].name()) & mask;
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  slots_[slot] = static_cast<uint32_t>(member + 1);
}

JsonValue* JsonObject::Find(std::string_view name) {
  size_t index = IndexOf(name);
  return index == kNotFound ? nullptr : &members_[index].value();
}

const JsonValue* JsonObject::Find(std::string_view name) const {
  size_t index = IndexOf(name);
  return index == kNotFound ? nullptr : &members_[index].value();
}

JsonValue& JsonObject::Set(std::string_view name, JsonValue value) {
  size_t index = IndexOf(name);
  if (index != kNotFound) {
    members_[index].value() = std::move(value);
    return members_[index].value();
  }
  if (members_.size() >= std::numeric_limits<uint32_t>::max()) throw std::length_error("JSON object too large");
  members_.emplace_back(name, std::move(value));
  AddSlot(members_.size() - 1);
  return members_.back().value();
}

bool operator==(const JsonObject& a, const JsonObject& b) {
  if (a.members_.size() != b.members_.size()) return false;
  for (size_t i = 0; i < a.members_.size(); ++i) {
    if (a.members_[i].name() != b.members_[i].name() || !(a.members_[i].value() == b.members_[i].value())) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- JsonArray

JsonValue& JsonArray::Add(JsonValue value) {
  elements_.push_back(std::move(value));
  return elements_.back();
}

}  // namespace tessaline
