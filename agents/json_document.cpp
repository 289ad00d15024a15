#include "agents/json_document.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "agents/messages.h"
#include "base/error.h"
#include "base/format.h"

namespace tessaline {

namespace {

// Small objects are searched member by member; a table pays off only beyond this.
constexpr size_t kLinearSearchLimit = 8;
// Sizes are 32-bit and the look-up table stores position + 1 with 0 meaning free, so the position
// after the last one must still fit in a uint32_t.
constexpr size_t kMaxItems = std::numeric_limits<uint32_t>::max() - 1;

size_t HashName(std::string_view name) { return std::hash<std::string_view>()(name); }

Error RepeatedNameError(std::string_view name) {
  return Error(ErrorKind::kArgument, Format(agents_messages::kRepeatedName, {name}));
}

}  // namespace

namespace json_internal {

// Memory handed out from chunks, never given back one piece at a time: each
// block of a parsed document holds one reference, the reader one more while
// it works, and the last release frees every chunk.
struct Arena {
  struct Chunk {
    Chunk* next;
  };

  // Starts at 1 for whoever called NewArena, who must give it back through ReleaseArena once. The
  // count is a plain integer, so containers that share an arena must not be created or destroyed
  // on different threads at the same time.
  size_t references = 1;
  Chunk* chunks = nullptr;
  unsigned char* cursor = nullptr;
  unsigned char* limit = nullptr;
  size_t next_chunk = 16 * 1024;

  static constexpr size_t kMaxChunk = 1024 * 1024;

  // `bytes` aligned for a Block. A request that the next chunk could not
  // hold, or a large one, gets a chunk of its own, so that the room left in
  // the current one is not lost.
  void* Allocate(size_t bytes) {
    bytes = (bytes + 7) & ~size_t{7};
    if (bytes > std::min(next_chunk, kMaxChunk / 4)) return NewChunk(bytes);
    if (static_cast<size_t>(limit - cursor) < bytes) {
      cursor = NewChunk(next_chunk);
      limit = cursor + next_chunk;
      next_chunk = std::min(next_chunk * 2, kMaxChunk);
    }
    void* result = cursor;
    cursor += bytes;
    return result;
  }

  // Links the chunk into the list before handing it out, so the destructor finds it whatever the
  // caller does next. The usable memory starts right behind the link.
  unsigned char* NewChunk(size_t size) {
    auto* chunk = static_cast<Chunk*>(::operator new(sizeof(Chunk) + size));
    chunk->next = chunks;
    chunks = chunk;
    return reinterpret_cast<unsigned char*>(chunk + 1);
  }

  ~Arena() {
    while (chunks != nullptr) {
      Chunk* next = chunks->next;
      ::operator delete(chunks);
      chunks = next;
    }
  }
};

Arena* NewArena() { return new Arena(); }

// The arena may be gone when this returns, so a caller that lies in it must not be touched
// afterwards.
void ReleaseArena(Arena* arena) noexcept {
  if (--arena->references == 0) delete arena;
}

// One allocation: this header, then `capacity` items (JsonMember or JsonValue)
// and, for a block the reader made, the texts it copied in. The reader's
// blocks lie in its arena; a block made or grown later is on the heap and,
// when its items still point at texts in an arena, holds that arena.
struct Block {
  uint32_t size;
  uint32_t capacity;
  uint32_t slot_count;  // 0: no look-up table
  bool by_name;         // members taken in by name: no name occurs twice
  bool in_arena;
  // The table is a heap allocation of its own even for a block in the arena. It holds positions,
  // not pointers, so it stays valid when the items move to a larger block.
  uint32_t* slots;      // open addressing: member position + 1, 0 free
  Arena* arena;         // held by this block, or null

  // Where the items go, before they are constructed.
  template <typename T>
  static T* Storage(Block* block) noexcept {
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(block) + sizeof(Block));
  }

  // The items, once constructed (a live block holds at least one).
  template <typename T>
  static T* Items(Block* block) noexcept {
    return std::launder(Storage<T>(block));
  }

  template <typename T>
  static Block* New(size_t capacity) {
    if (capacity > kMaxItems) throw std::length_error(std::string(agents_messages::kContainerTooLarge));
    void* memory = ::operator new(sizeof(Block) + capacity * sizeof(T));
    return new (memory) Block{0, static_cast<uint32_t>(capacity), 0, true, false, nullptr, nullptr};
  }

  // A block for `count` items followed by `text_bytes`, in `arena`.
  template <typename T>
  static Block* NewInArena(Arena& arena, size_t count, size_t text_bytes) {
    if (count > kMaxItems) throw std::length_error(std::string(agents_messages::kContainerTooLarge));
    void* memory = arena.Allocate(sizeof(Block) + count * sizeof(T) + text_bytes);
    ++arena.references;
    return new (memory) Block{0, static_cast<uint32_t>(count), 0, count < 2, true, nullptr, &arena};
  }

  // The text area begins behind the full capacity, not behind the current size. It exists only in
  // blocks from NewInArena, whose capacity is exactly the item count.
  template <typename T>
  static char* Texts(Block* block) noexcept {
    return reinterpret_cast<char*>(Storage<T>(block) + block->capacity);
  }

  // Destroys the items first, since their pooled texts and nested blocks may lie in the same
  // arena. The arena pointer is read before the header goes, and the arena is released last
  // because that may free the memory the block itself stands in.
  template <typename T>
  static void Free(Block* block) noexcept {
    if (block->size > 0) {
      T* items = Items<T>(block);
      for (uint32_t i = 0; i < block->size; ++i) items[i].~T();
    }
    delete[] block->slots;
    Arena* arena = block->arena;
    if (!block->in_arena) ::operator delete(block);
    if (arena != nullptr) ReleaseArena(arena);
  }

  // Moves an item into uninitialised `to`; `from` stays, null.
  static void Relocate(JsonValue& from, JsonValue* to) noexcept { (new (to) JsonValue())->TakeFrom(from); }
  static void Relocate(JsonMember& from, JsonMember* to) noexcept {
    new (to) JsonMember(JsonMember::Relocation{}, from);
  }

  // Room for one more item. A grown block moves to the heap and takes the
  // arena over; one in the arena is left there.
  template <typename T>
  static void MakeRoom(Block*& block) {
    if (block == nullptr) {
      block = New<T>(4);
      return;
    }
    if (block->size < block->capacity) return;
    // A full block of 1 item grows to 4 places, one of 6 to 12. This is the only step here that
    // can throw, and it comes before anything is moved, so a failure leaves the container as it
    // was.
    Block* grown = New<T>(std::max<size_t>(4, size_t{block->capacity} * 2));
    T* from = Items<T>(block);
    T* to = Storage<T>(grown);
    // The old items are null after this and are not destroyed. Texts pooled in the arena stay
    // where they are; the moved items go on pointing at them, which is why the grown block must
    // take over the arena reference.
    for (uint32_t i = 0; i < block->size; ++i) Relocate(from[i], &to[i]);
    grown->size = block->size;
    grown->slot_count = block->slot_count;
    // Taken over as it is, because relocation keeps every member at its position.
    grown->slots = block->slots;
    grown->by_name = block->by_name;
    grown->arena = block->arena;
    if (!block->in_arena) ::operator delete(block);
    block = grown;
  }

  static std::string_view NameAt(Block* block, size_t index) noexcept {
    return Items<JsonMember>(block)[index].name();
  }

  // Fills a new table of `capacity` slots; raises on a name met twice.
  static void BuildSlots(Block* block, size_t capacity) {
    uint32_t* slots = new uint32_t[capacity]();
    // Masking replaces the remainder only because the capacity is a power of two, which SlotsFor
    // provides.
    const size_t mask = capacity - 1;
    for (uint32_t i = 0; i < block->size; ++i) {
      std::string_view name = NameAt(block, i);
      size_t slot = HashName(name) & mask;
      // Linear probing: members that share a slot follow in the next free ones, wrapping at the
      // end. Equal names have equal hashes, so a repeated name is met on this walk before a free
      // slot is.
      for (; slots[slot] != 0; slot = (slot + 1) & mask) {
        if (NameAt(block, slots[slot] - 1) == name) {
          delete[] slots;
          throw RepeatedNameError(name);
        }
      }
      slots[slot] = i + 1;
    }
    // The old table is dropped only now, so a failed allocation or a repeated name leaves the
    // block with the table it had.
    delete[] block->slots;
    block->slots = slots;
    block->slot_count = static_cast<uint32_t>(capacity);
  }

  // The smallest power of two, at least 16, that keeps the table no more than half full: 8 members
  // give 16 slots, 9 give 32 and 17 give 64. The free slots are what ends an unsuccessful probe.
  static size_t SlotsFor(size_t members) {
    size_t capacity = 16;
    while (capacity < members * 2) capacity *= 2;
    return capacity;
  }

  // Checks a block whose members came in unchecked. Up to 8 members are compared pair by pair, at
  // most 28 comparisons, and get no table; for more, building the table is itself the check.
  static void TakeInByName(Block* block) {
    if (block->size <= kLinearSearchLimit) {
      for (uint32_t i = 1; i < block->size; ++i) {
        for (uint32_t j = 0; j < i; ++j) {
          if (NameAt(block, j) == NameAt(block, i)) throw RepeatedNameError(NameAt(block, i));
        }
      }
    } else {
      BuildSlots(block, SlotsFor(block->size));
    }
    // Set only on success, so an object with a repeated name raises again at each look-up by name.
    block->by_name = true;
  }

  // Enters the last member into the table, if the object keeps one or needs one now.
  static void AddLastSlot(Block* block) noexcept {
    // The size already includes the new member here. The ninth member is the first to need a table
    // and gets 32 slots; members 10 to 16 are entered directly, and the 17th makes 34 > 32 and
    // rebuilds with 64.
    if (block->slot_count == 0 && block->size <= kLinearSearchLimit) return;
    if (size_t{block->size} * 2 > block->slot_count) {
      try {
        // This cannot raise for a repeated name, because Set has already looked the name up and
        // not found it. That matters, since the function is noexcept and catches only a failed
        // allocation.
        BuildSlots(block, SlotsFor(block->size));
      } catch (const std::bad_alloc&) {
        // Without a table the members are searched one by one: slower, still right.
        delete[] block->slots;
        block->slots = nullptr;
        block->slot_count = 0;
      }
      return;
    }
    const size_t mask = block->slot_count - 1;
    size_t slot = HashName(NameAt(block, block->size - 1)) & mask;
    while (block->slots[slot] != 0) slot = (slot + 1) & mask;
    // The size equals the last member's position + 1, which is the form that entries take.
    block->slots[slot] = block->size;
  }

  // Expects a block already taken in by name; otherwise a repeated name would go unnoticed. The
  // value for "not found" must equal JsonObject::kNotFound, since IndexOf passes it on unchanged.
  static size_t Find(Block* block, std::string_view name) noexcept {
    if (block->slot_count == 0) {
      for (uint32_t i = 0; i < block->size; ++i) {
        if (NameAt(block, i) == name) return i;
      }
      return static_cast<size_t>(-1);
    }
    const size_t mask = block->slot_count - 1;
    // Ends without a bound because the table always keeps free slots.
    for (size_t slot = HashName(name) & mask;; slot = (slot + 1) & mask) {
      uint32_t entry = block->slots[slot];
      if (entry == 0) return static_cast<size_t>(-1);
      if (NameAt(block, entry - 1) == name) return entry - 1;
    }
  }
};

}  // namespace json_internal

using json_internal::Block;

// A value is 16 bytes and holds an object's or array's handle in its storage.
static_assert(sizeof(JsonValue) == 16);
// The handles are constructed directly in storage_, so they must fit and be aligned there. The
// limit of 14 leaves two of the 16 bytes for tag_ and kind_.
static_assert(sizeof(JsonObject) <= 14 && alignof(JsonObject) <= alignof(JsonValue));
static_assert(sizeof(JsonArray) <= 14 && alignof(JsonArray) <= alignof(JsonValue));

// ---------------------------------------------------------------- JsonValue

JsonValue::JsonValue(JsonObject object) noexcept : tag_(0), kind_(JsonKind::kObject) {
  new (storage_) JsonObject(std::move(object));
}

JsonValue::JsonValue(JsonArray array) noexcept : tag_(0), kind_(JsonKind::kArray) {
  new (storage_) JsonArray(std::move(array));
}

// Pooled text lives only as long as the arena of the block it came from, so a value leaving that
// block needs its own copy. The copy is made before `other` is changed, so a failed allocation
// leaves it intact. Nothing is freed, as `other` never owned the text.
void JsonValue::CopyPooled(JsonValue& other) {
  SetText(other.kind_, other.text());  // the container keeps its own copy
  other.tag_ = 0;
  other.kind_ = JsonKind::kNull;
}

JsonValue& JsonValue::operator=(JsonValue&& other) {
  if (this != &other) {
    // In v = std::move(v.AsArray()[0]), Release would destroy the array along with the element
    // being read. Taking it out first also means that a failure here leaves this value unchanged.
    JsonValue taken(std::move(other));  // first, in case `other` lives inside this value
    Release();
    TakeFrom(taken);
  }
  return *this;
}

// `other` must hold an object or an array, as everything that is not an object is treated as an
// array. This value's previous content is overwritten, not released. The moved-from handle is
// destroyed here and `other` marked null, so its own release will not destroy it a second time.
void JsonValue::TakeContainer(JsonValue& other) noexcept {
  tag_ = 0;
  kind_ = other.kind_;
  if (kind_ == JsonKind::kObject) {
    auto* from = std::launder(reinterpret_cast<JsonObject*>(other.storage_));
    new (storage_) JsonObject(std::move(*from));
    from->~JsonObject();
  } else {
    auto* from = std::launder(reinterpret_cast<JsonArray*>(other.storage_));
    new (storage_) JsonArray(std::move(*from));
    from->~JsonArray();
  }
  other.tag_ = 0;
  other.kind_ = JsonKind::kNull;
}

void JsonValue::Release() noexcept {
  switch (kind_) {
    case JsonKind::kObject:
      std::launder(reinterpret_cast<JsonObject*>(storage_))->~JsonObject();
      break;
    case JsonKind::kArray:
      std::launder(reinterpret_cast<JsonArray*>(storage_))->~JsonArray();
      break;
    case JsonKind::kString:
    case JsonKind::kNumber:
      // Only kHeap text belongs to the value: inline text has no allocation, and borrowed and
      // pooled text belong to someone else.
      if (tag_ == kHeap) delete[] text().data();
      break;
    default:
      break;
  }
  // Leaves a valid null, so a second release does nothing.
  tag_ = 0;
  kind_ = JsonKind::kNull;
}

// Packs the pointer and a 32-bit length side by side, copied bytewise since storage_ is raw bytes.
// The size is cut to 32 bits without a check, so callers must have tested it.
void JsonValue::SetPointerText(uint8_t tag, const char* chars, size_t size) noexcept {
  std::memcpy(storage_, &chars, sizeof chars);
  auto size32 = static_cast<uint32_t>(size);
  std::memcpy(storage_ + sizeof chars, &size32, sizeof size32);
  tag_ = tag;
}

void JsonValue::SetText(JsonKind kind, std::string_view text) {
  if (text.size() <= kInlineCapacity) {
    if (!text.empty()) std::memcpy(storage_, text.data(), text.size());
    tag_ = static_cast<uint8_t>(text.size());
  } else {
    if (text.size() > std::numeric_limits<uint32_t>::max()) {
      throw std::length_error(std::string(agents_messages::kTextTooLong));
    }
    char* chars = new char[text.size()];
    std::memcpy(chars, text.data(), text.size());
    SetPointerText(kHeap, chars, text.size());
  }
  kind_ = kind;
}

JsonValue JsonValue::Borrowed(JsonKind kind, std::string_view text) {
  JsonValue result;
  if (text.size() <= kInlineCapacity) {
    result.SetText(kind, text);
  } else {
    if (text.size() > std::numeric_limits<uint32_t>::max()) {
      throw std::length_error(std::string(agents_messages::kTextTooLong));
    }
    result.SetPointerText(kBorrowed, text.data(), text.size());
    result.kind_ = kind;
  }
  return result;
}

void JsonValue::Own() {
  if (tag_ != kBorrowed) return;
  // The view is taken first because SetText overwrites the pointer and length in storage_.
  std::string_view borrowed = text();
  SetText(kind_, borrowed);
}

// Copies borrowed text to `pool` and returns the position behind it, ready for the next text; text
// held any other way uses no room. The caller must have reserved BorrowedSize bytes.
char* JsonValue::PoolInto(char* pool) noexcept {
  if (tag_ != kBorrowed) return pool;
  std::string_view borrowed = text();
  std::memcpy(pool, borrowed.data(), borrowed.size());
  SetPointerText(kPooled, pool, borrowed.size());
  return pool + borrowed.size();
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
  // The longest int32_t, -2147483648, takes 11 characters, so the conversion cannot run out of
  // room and its error code needs no test.
  char digits[16];
  auto [end, ignored] = std::to_chars(digits, digits + sizeof digits, value);
  JsonValue result;
  result.SetText(JsonKind::kNumber, std::string_view(digits, static_cast<size_t>(end - digits)));
  return result;
}

void JsonValue::ThrowWrongKind(JsonKind wanted) {
  std::string_view message =
      wanted == JsonKind::kObject ? agents_messages::kValueNotObject : agents_messages::kValueNotArray;
  throw Error(ErrorKind::kInvalidOperation, std::string(message));
}

// Numbers are compared by their text, not their value, so 1 and 1.0 differ. For null, true and
// false the kind alone decides.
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

JsonObject& JsonObject::operator=(JsonObject&& other) noexcept {
  if (this != &other) {
    Block* old = block_;  // freed last: `other` may live inside it
    block_ = other.block_;
    // Cleared before the old block is freed: if `other` lies inside that block, its destructor
    // runs there and would otherwise free the block just taken over.
    other.block_ = nullptr;
    if (old != nullptr) Block::Free<JsonMember>(old);
  }
  return *this;
}

JsonObject::~JsonObject() {
  if (block_ != nullptr) Block::Free<JsonMember>(block_);
}

size_t JsonObject::size() const noexcept { return block_ == nullptr ? 0 : block_->size; }

// The span points into the block, so it is no longer valid once Set has added a member that made
// the block grow.
std::span<JsonMember> JsonObject::members() noexcept {
  if (block_ == nullptr) return {};
  return std::span<JsonMember>(Block::Items<JsonMember>(block_), block_->size);
}

std::span<const JsonMember> JsonObject::members() const noexcept {
  if (block_ == nullptr) return {};
  return std::span<const JsonMember>(Block::Items<JsonMember>(block_), block_->size);
}

size_t JsonObject::IndexOf(std::string_view name) const {
  if (block_ == nullptr) return kNotFound;
  // Repeated names surface here and not when the object is adopted. Even this const look-up may
  // write to the block, so the first one must not run at the same time as another on the same
  // object.
  if (!block_->by_name) Block::TakeInByName(block_);
  return Block::Find(block_, name);
}

JsonValue* JsonObject::Find(std::string_view name) {
  size_t index = IndexOf(name);
  return index == kNotFound ? nullptr : &members()[index].value();
}

const JsonValue* JsonObject::Find(std::string_view name) const {
  size_t index = IndexOf(name);
  return index == kNotFound ? nullptr : &members()[index].value();
}

// A name already present keeps its position and only its value changes; a new name goes to the
// end. The returned reference holds until the block next grows.
JsonValue& JsonObject::Set(std::string_view name, JsonValue value) {
  size_t index = IndexOf(name);
  if (index != kNotFound) {
    JsonValue& stored = members()[index].value();
    stored = std::move(value);
    return stored;
  }
  JsonMember member(name, std::move(value));  // everything that may fail comes first
  Block::MakeRoom<JsonMember>(block_);
  // Storage and not Items, because nothing has been constructed at this place yet. From here on
  // nothing can throw, so the object never ends up with half a member.
  Block::Relocate(member, Block::Storage<JsonMember>(block_) + block_->size);
  ++block_->size;
  Block::AddLastSlot(block_);
  return members().back().value();
}

// Turns the reader's members into one arena block, leaving the sources null. The first pass sums
// the borrowed texts so that one allocation holds items and texts; with texts of 20 and 40 bytes,
// 60 bytes follow the items and the second text starts at offset 20. Names are not compared here.
// An empty object gets no block at all.
JsonObject JsonObject::Adopt(std::span<JsonMember> members, json_internal::Arena& arena) {
  JsonObject object;
  if (members.empty()) return object;
  size_t text_bytes = 0;
  for (const JsonMember& member : members) {
    text_bytes += member.name_.BorrowedSize() + member.value_.BorrowedSize();
  }
  object.block_ = Block::NewInArena<JsonMember>(arena, members.size(), text_bytes);
  char* texts = Block::Texts<JsonMember>(object.block_);
  JsonMember* items = Block::Storage<JsonMember>(object.block_);
  for (size_t i = 0; i < members.size(); ++i) {
    texts = members[i].name_.PoolInto(texts);
    texts = members[i].value_.PoolInto(texts);
    Block::Relocate(members[i], &items[i]);
  }
  // Set once all items are in place; until then the block counts as empty.
  object.block_->size = static_cast<uint32_t>(members.size());
  return object;
}

// Member order counts: {"a":1,"b":2} and {"b":2,"a":1} are unequal. Walking the members instead of
// looking names up means that repeated names do not raise here.
bool operator==(const JsonObject& a, const JsonObject& b) {
  std::span<const JsonMember> left = a.members(), right = b.members();
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (left[i].name() != right[i].name() || !(left[i].value() == right[i].value())) return false;
  }
  return true;
}

// ---------------------------------------------------------------- JsonArray

JsonArray& JsonArray::operator=(JsonArray&& other) noexcept {
  if (this != &other) {
    Block* old = block_;
    block_ = other.block_;
    // As for objects, `other` gives up its block before the old one is freed, in case it is an
    // element somewhere inside it.
    other.block_ = nullptr;
    if (old != nullptr) Block::Free<JsonValue>(old);
  }
  return *this;
}

JsonArray::~JsonArray() {
  if (block_ != nullptr) Block::Free<JsonValue>(block_);
}

size_t JsonArray::size() const noexcept { return block_ == nullptr ? 0 : block_->size; }

std::span<JsonValue> JsonArray::elements() noexcept {
  if (block_ == nullptr) return {};
  return std::span<JsonValue>(Block::Items<JsonValue>(block_), block_->size);
}

std::span<const JsonValue> JsonArray::elements() const noexcept {
  if (block_ == nullptr) return {};
  return std::span<const JsonValue>(Block::Items<JsonValue>(block_), block_->size);
}

JsonValue& JsonArray::Add(JsonValue value) {
  // `value` owns its text (a parameter is never pooled), so relocating it is enough.
  Block::MakeRoom<JsonValue>(block_);
  // Computed after MakeRoom, which may have replaced the block. The returned reference lasts only
  // until an Add that makes the block grow again.
  JsonValue* slot = Block::Storage<JsonValue>(block_) + block_->size;
  Block::Relocate(value, slot);
  ++block_->size;
  return *std::launder(slot);
}

// Works like JsonObject::Adopt, with one text at most per element. If the allocation fails, the
// elements have not been touched.
JsonArray JsonArray::Adopt(std::span<JsonValue> elements, json_internal::Arena& arena) {
  JsonArray array;
  if (elements.empty()) return array;
  size_t text_bytes = 0;
  for (const JsonValue& element : elements) text_bytes += element.BorrowedSize();
  array.block_ = Block::NewInArena<JsonValue>(arena, elements.size(), text_bytes);
  char* texts = Block::Texts<JsonValue>(array.block_);
  JsonValue* items = Block::Storage<JsonValue>(array.block_);
  for (size_t i = 0; i < elements.size(); ++i) {
    texts = elements[i].PoolInto(texts);
    Block::Relocate(elements[i], &items[i]);
  }
  array.block_->size = static_cast<uint32_t>(elements.size());
  return array;
}

// Needs equal lengths and equal elements in the same order; nested containers are compared through
// the operator of JsonValue.
bool operator==(const JsonArray& a, const JsonArray& b) {
  return std::ranges::equal(a.elements(), b.elements());
}

}  // namespace tessaline
