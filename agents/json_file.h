#pragma once

#include <string_view>

#include "agents/json_document.h"

namespace tessaline {

/// The top-level object of the JSON file at `path`, which may hold comments
/// and trailing commas, as a new object of the caller's; a new empty object
/// when no file is at the path (a folder is no file), in which case nothing is
/// read or created. The file is read as text by its byte-order mark.
///
/// Raises the file-system failures of reading, the reader's Error(kJson), and
/// Error(kInvalidOperation, "<path> must contain a JSON object.") with `path`
/// as given when the top-level value is not an object.
JsonObject ReadJsonObjectAsync(std::string_view path);

}  // namespace tessaline
