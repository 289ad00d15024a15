#pragma once

#include <curl/curl.h>

namespace tessaline {

/// The few libcurl functions the HTTP client calls, found in libcurl.so.4 at
/// run time. The executable does not link libcurl, so that the credential
/// command, which never goes on the network, does not pay for loading it.
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
  CURLU* (*url)();
  CURLU* (*url_dup)(const CURLU* handle);
  void (*url_cleanup)(CURLU* handle);
  CURLUcode (*url_set)(CURLU* handle, CURLUPart part, const char* content, unsigned int flags);
  CURLUcode (*url_get)(const CURLU* handle, CURLUPart part, char** content, unsigned int flags);
  void (*free)(void* pointer);
};

/// The loaded library, initialised once for the whole process on first use and
/// never unloaded. Raises an Error naming libcurl.so.4 when it cannot be loaded
/// or lacks one of the functions.
const CurlLibrary& Curl();

}  // namespace tessaline
