#include "agents/json_file.h"

#include <string>

#include "agents/file_system.h"
#include "agents/json_reader.h"
#include "agents/messages.h"
#include "agents/text_file.h"
#include "base/error.h"
#include "base/format.h"

namespace tessaline {

JsonObject ReadJsonObjectAsync(std::string_view path) {
  if (!FileExists(path)) return JsonObject();
  JsonValue document = ParseJsonWithComments(ReadAllText(path));
  if (!document.IsObject()) {
    throw Error(ErrorKind::kInvalidOperation, Format(agents_messages::kNotJsonObject, {path}));
  }
  return std::move(document.AsObject());
}

}  // namespace tessaline
