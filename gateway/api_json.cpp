#include "gateway/api_json.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "gateway/messages.h"
#include "gateway/strict_json_reader.h"

namespace tessaline {
namespace {

/// The eight kinds of values that the contract knows.
enum class ValueKind {
  kModelsResponse,
  kTessalineModel,
  kTessalineMetadata,
  kModelList,
  kTextList,
  kText,
  kInt32,
  kOptionalInt32,
};

/// The kind as a conversion fault names it.
std::string_view ValueKindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::kModelsResponse: return "ModelsResponse";
    case ValueKind::kTessalineModel: return "TessalineModel";
    case ValueKind::kTessalineMetadata: return "TessalineMetadata";
    case ValueKind::kModelList: return "a list of TessalineModel";
    case ValueKind::kTextList: return "a list of texts";
    case ValueKind::kText: return "a text";
    case ValueKind::kInt32: return "a 32-bit integer";
    case ValueKind::kOptionalInt32: return "an optional 32-bit integer";
  }
  return "the expected kind";
}

/// Memory that the records may take for each byte of the body, unless the
/// fixed allowance is more.
constexpr size_t kBudgetPerBodyByte = 3;

static_assert(kBudgetPerBodyByte == 3 && kDecodeAllowanceBytes == size_t{32} << 20 &&
                  gateway_messages::kOverBudget.find("3 times") != std::string_view::npos &&
                  gateway_messages::kOverBudget.find("32 MiB") != std::string_view::npos,
              "kOverBudget names the budget");

/// The bytes that a heap block for `size` bytes takes: glibc's chunk, the
/// size and one word of header rounded up to 16, and 32 at least.
constexpr size_t HeapBlockBytes(size_t size) { return std::max<size_t>(32, (size + 8 + 15) & ~size_t{15}); }

/// The heap block of a text; none while the text fits the small-string buffer
/// inside the object.
size_t HeapBytesOf(const std::string& text) {
  const char* data = text.data();
  const char* object = reinterpret_cast<const char*>(&text);
  std::less<const char*> before;
  bool inside = !before(data, object) && before(data, object + sizeof text);
  return inside ? 0 : HeapBlockBytes(text.capacity() + 1);
}

class ApiJsonDecoder;

/// One property of a record: its wire name, its kind, and the setter that
/// reads the member's value by that kind and stores it in the property.
template <class Record>
struct PropertyContract {
  std::string_view wire_name;
  ValueKind kind;
  void (*set)(Record& record, ApiJsonDecoder& decoder);
};

/// One record: its kind, its creator, which puts a new record with its
/// defaults into an empty slot, and its properties in table order. A model
/// sits in a ModelEntry, the other records in a std::optional.
template <class Record, class Slot = std::optional<Record>>
struct RecordContract {
  ValueKind kind;
  void (*create)(Slot& slot);
  std::span<const PropertyContract<Record>> properties;
};

/// The room for a full model list of `size` entries, for the entries still to
/// come. "data" holds thousands of entries much alike, so the bytes that the
/// entries so far took tell how many the rest of the text may hold: one
/// allocation of about the right size instead of doubling, which would hold
/// the old and the new list at once near the end. The guess is capped at the
/// most entries that the bytes left can hold, and the list still grows by half
/// at least.
size_t ModelListCapacity(size_t size, size_t bytes_read, size_t bytes_left) {
  if (size == 0) return 1;
  // "null," is the shortest entry that brings no model to the heap; a
  // shorter "{}," brings one many times its size, beside which the list is small.
  constexpr size_t kShortestEntry = 5;
  size_t bytes_per_entry = std::max<size_t>(1, bytes_read / size);
  size_t guess = bytes_left / bytes_per_entry;
  guess += guess / 8;  // entries vary; too few would cost another copy of the list
  guess = std::min(guess, bytes_left / kShortestEntry);
  return size + std::max(guess, size / 2 + 1);
}

/// The room for a full list of `size` texts: half as many again, but no more
/// than the bytes left can hold (`,""` is the shortest element after a comma).
size_t TextListCapacity(size_t size, size_t bytes_left) {
  return size + std::min(std::max<size_t>(size / 2, 1), bytes_left / 3 + 1);
}

/// Reads one catalogue answer through `kApiJsonContext`; keeps nothing after.
class ApiJsonDecoder {
 public:
  /// The records may take `kBudgetPerBodyByte` bytes for each byte of `body`,
  /// or `allowance_bytes` when that is more; `peak_bytes` follows the most
  /// that they were counted to take.
  ApiJsonDecoder(std::string_view body, size_t allowance_bytes, size_t& peak_bytes)
      : reader_(body), budget_(std::max(kBudgetPerBodyByte * body.size(), allowance_bytes)), peak_(peak_bytes) {
    peak_ = 0;
  }

  /// The whole body: the answer record, or none for the literal null.
  std::optional<ModelsResponse> DecodeBody();

  /// Reads the next value as `kKind` into `field`, replacing what it held.
  template <ValueKind kKind, class Field>
  void Read(Field& field);

 private:
  template <class Record, class Slot>
  void ReadRecord(const RecordContract<Record, Slot>& contract, Slot& field);
  template <class Record, class Slot>
  void ReadMembers(const RecordContract<Record, Slot>& contract, Record& record);
  template <ValueKind kListKind, ValueKind kElementKind, class Element>
  void ReadList(std::optional<std::vector<Element>>& list);
  void ReadText(std::optional<std::string>& text);
  void ReadOptionalInt32(std::optional<int32_t>& number);

  /// Counts `bytes` more of the records' memory; refuses the answer once the
  /// count passes the budget, before the caller allocates them. Memory that a
  /// repeated member frees stays counted: only a hostile answer repeats one.
  void Charge(size_t bytes) {
    charged_ += bytes;
    if (charged_ > peak_) peak_ = charged_;
    if (charged_ > budget_) reader_.FailRefused(gateway_messages::kOverBudget);
  }
  /// Gives `list` room for `capacity` elements, its storage counted.
  template <class Element>
  void Reserve(std::vector<Element>& list, size_t capacity);

  StrictJsonReader reader_;
  size_t budget_;
  size_t charged_ = 0;
  size_t& peak_;
};

template <class Member>
struct MemberOf;
template <class Record, class Field>
struct MemberOf<Field Record::*> {
  using RecordType = Record;
};

/// A table row. The setter reads by `kKind`; a kind that does not fit the
/// property's type does not compile.
template <auto kMember, ValueKind kKind>
constexpr auto Property(std::string_view wire_name) {
  using Record = typename MemberOf<decltype(kMember)>::RecordType;
  return PropertyContract<Record>{wire_name, kKind, [](Record& record, ApiJsonDecoder& decoder) {
                                    decoder.Read<kKind>(record.*kMember);
                                  }};
}

/// The defaults are the records' own member initialisers.
template <class Slot>
void CreateWithDefaults(Slot& slot) {
  slot.emplace();
}

constexpr PropertyContract<ModelsResponse> kModelsResponseProperties[] = {
    Property<&ModelsResponse::Data, ValueKind::kModelList>("data"),
};

constexpr PropertyContract<TessalineModel> kTessalineModelProperties[] = {
    Property<&TessalineModel::Id, ValueKind::kText>("id"),
    Property<&TessalineModel::DisplayName, ValueKind::kText>("display_name"),
    Property<&TessalineModel::ContextWindow, ValueKind::kOptionalInt32>("context_window"),
    Property<&TessalineModel::MaxInputTokens, ValueKind::kOptionalInt32>("max_input_tokens"),
    Property<&TessalineModel::MaxOutputTokens, ValueKind::kOptionalInt32>("max_output_tokens"),
    Property<&TessalineModel::Tessaline, ValueKind::kTessalineMetadata>("tessaline"),
};

constexpr PropertyContract<TessalineMetadata> kTessalineMetadataProperties[] = {
    Property<&TessalineMetadata::OpenCodeProviderId, ValueKind::kText>("opencode_provider_id"),
    Property<&TessalineMetadata::OpenCodeNpm, ValueKind::kText>("opencode_npm"),
    Property<&TessalineMetadata::OpenCodeModelId, ValueKind::kText>("opencode_model_id"),
    Property<&TessalineMetadata::InputModalities, ValueKind::kTextList>("input_modalities"),
    Property<&TessalineMetadata::OutputModalities, ValueKind::kTextList>("output_modalities"),
};

/// `ApiJsonContext`: the fixed contract between the catalogue answer and the
/// records, complete when the program is built.
struct ApiJsonContext {
  RecordContract<ModelsResponse> models_response;
  RecordContract<TessalineModel, ModelEntry> tessaline_model;
  RecordContract<TessalineMetadata> tessaline_metadata;
};

constexpr ApiJsonContext kApiJsonContext = {
    {ValueKind::kModelsResponse, &CreateWithDefaults<std::optional<ModelsResponse>>, kModelsResponseProperties},
    {ValueKind::kTessalineModel, &CreateWithDefaults<ModelEntry>, kTessalineModelProperties},
    {ValueKind::kTessalineMetadata, &CreateWithDefaults<std::optional<TessalineMetadata>>,
     kTessalineMetadataProperties},
};

std::optional<ModelsResponse> ApiJsonDecoder::DecodeBody() {
  std::optional<ModelsResponse> response;
  Read<ValueKind::kModelsResponse>(response);
  reader_.ExpectEnd();
  return response;
}

template <ValueKind kKind, class Field>
void ApiJsonDecoder::Read(Field& field) {
  if constexpr (kKind == ValueKind::kModelsResponse) {
    ReadRecord(kApiJsonContext.models_response, field);
  } else if constexpr (kKind == ValueKind::kTessalineModel) {
    ReadRecord(kApiJsonContext.tessaline_model, field);
  } else if constexpr (kKind == ValueKind::kTessalineMetadata) {
    ReadRecord(kApiJsonContext.tessaline_metadata, field);
  } else if constexpr (kKind == ValueKind::kModelList) {
    ReadList<kKind, ValueKind::kTessalineModel>(field);
  } else if constexpr (kKind == ValueKind::kTextList) {
    ReadList<kKind, ValueKind::kText>(field);
  } else if constexpr (kKind == ValueKind::kText) {
    ReadText(field);
  } else if constexpr (kKind == ValueKind::kOptionalInt32) {
    ReadOptionalInt32(field);
  } else {
    // A bare 32-bit integer is only ever read inside an optional one.
    static_assert(sizeof(Field) == 0, "no property holds this kind");
  }
}

template <class Record, class Slot>
void ApiJsonDecoder::ReadRecord(const RecordContract<Record, Slot>& contract, Slot& field) {
  switch (reader_.PeekValue()) {
    case JsonToken::kNull:
      reader_.ReadNull();
      field.reset();
      return;
    case JsonToken::kObject:
      break;
    default:
      reader_.FailCannotConvert(ValueKindName(contract.kind));
  }
  // A model lives in a heap block of its own; the other records live inside
  // the record that holds them.
  if constexpr (std::is_same_v<Slot, ModelEntry>) Charge(HeapBlockBytes(sizeof(Record)));
  // A repeated member replaces the earlier record whole.
  field.reset();
  contract.create(field);
  ReadMembers(contract, *field);
}

template <class Record, class Slot>
void ApiJsonDecoder::ReadMembers(const RecordContract<Record, Slot>& contract, Record& record) {
  if (!reader_.BeginObject()) return;
  do {
    std::string_view name = reader_.ReadMemberName();
    const PropertyContract<Record>* property = nullptr;
    for (const PropertyContract<Record>& candidate : contract.properties) {
      if (candidate.wire_name == name) {
        property = &candidate;
        break;
      }
    }
    if (property == nullptr) {
      reader_.SkipValue();
      continue;
    }
    reader_.PushMember(property->wire_name);
    property->set(record, *this);
    reader_.PopPath();
  } while (reader_.NextMember());
}

template <ValueKind kListKind, ValueKind kElementKind, class Element>
void ApiJsonDecoder::ReadList(std::optional<std::vector<Element>>& list) {
  switch (reader_.PeekValue()) {
    case JsonToken::kNull:
      reader_.ReadNull();
      list.reset();
      return;
    case JsonToken::kArray:
      break;
    default:
      reader_.FailCannotConvert(ValueKindName(kListKind));
  }
  // A repeated member replaces the earlier list whole.
  list.emplace();
  if (!reader_.BeginArray()) return;
  const size_t remaining_at_start = reader_.Remaining();
  size_t index = 0;
  do {
    reader_.PushIndex(index++);
    if (list->size() == list->capacity()) {
      if constexpr (kListKind == ValueKind::kModelList) {
        Reserve(*list, ModelListCapacity(list->size(), remaining_at_start - reader_.Remaining(),
                                         reader_.Remaining()));
      } else {
        Reserve(*list, TextListCapacity(list->size(), reader_.Remaining()));
      }
    }
    Read<kElementKind>(list->emplace_back());
    reader_.PopPath();
  } while (reader_.NextElement());
}

void ApiJsonDecoder::ReadText(std::optional<std::string>& text) {
  switch (reader_.PeekValue()) {
    case JsonToken::kNull:
      reader_.ReadNull();
      text.reset();
      return;
    case JsonToken::kString:
      break;
    default:
      reader_.FailCannotConvert(ValueKindName(ValueKind::kText));
  }
  if (!text) text.emplace();
  size_t heap_before = HeapBytesOf(*text);
  if (!reader_.ReadText(*text)) reader_.FailCannotConvert(ValueKindName(ValueKind::kText));
  // Counted once the text is read: its length is known only then, and it
  // holds no more bytes than its own part of the body, escapes resolved.
  size_t heap_after = HeapBytesOf(*text);
  if (heap_after > heap_before) Charge(heap_after - heap_before);
}

template <class Element>
void ApiJsonDecoder::Reserve(std::vector<Element>& list, size_t capacity) {
  // The old storage is freed only once the elements have moved to the new.
  Charge(HeapBlockBytes(capacity * sizeof(Element)));
  size_t old_bytes = list.capacity() == 0 ? 0 : HeapBlockBytes(list.capacity() * sizeof(Element));
  list.reserve(capacity);
  charged_ -= old_bytes;
}

void ApiJsonDecoder::ReadOptionalInt32(std::optional<int32_t>& number) {
  switch (reader_.PeekValue()) {
    case JsonToken::kNull:
      reader_.ReadNull();
      number.reset();
      return;
    case JsonToken::kNumber:
      break;
    default:
      reader_.FailCannotConvert(ValueKindName(ValueKind::kInt32));
  }
  int32_t value = 0;
  if (!reader_.ReadInt32(value)) reader_.FailCannotConvert(ValueKindName(ValueKind::kInt32));
  number = value;
}

}  // namespace

std::optional<ModelsResponse> DecodeModelsResponse(std::string_view body) {
  size_t peak_bytes = 0;
  return DecodeModelsResponse(body, kDecodeAllowanceBytes, peak_bytes);
}

std::optional<ModelsResponse> DecodeModelsResponse(std::string_view body, size_t allowance_bytes,
                                                   size_t& peak_bytes) {
  ApiJsonDecoder decoder(body, allowance_bytes, peak_bytes);
  return decoder.DecodeBody();
}

}  // namespace tessaline
