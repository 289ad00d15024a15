#pragma once

#include "gateway/http_client.h"
#include "gateway/records.h"

namespace tessaline {

/// Asks the gateway whether the client's key is accepted (GET "v1/check").
/// True for a final status from 200 to 299. False after one Error entry when
/// the status is another one or the gateway cannot be reached (a request error
/// of the client). Every other failure, the time-out among them, is raised.
bool ValidateKeyAsync(HttpClient& client);

/// Downloads the catalogue (GET "v1/models") and decodes it: the models in the
/// gateway's order, absent entries included; an empty list for the body null
/// or "data": null. Raises a request error for a status outside 200-299 and
/// every failure of the request and of the decoding.
ModelList GetModelsAsync(HttpClient& client);

}  // namespace tessaline
