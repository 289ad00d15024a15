#include "gateway/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "base/error.h"
#include "base/format.h"
#include "gateway/messages.h"

namespace tessaline {

namespace {

constexpr const char* kLibraryName = "libcurl.so.4";

[[noreturn]] void FailToLoad(const std::string& why) {
  throw Error(ErrorKind::kNotSupported, Format(gateway_messages::kCurlNotLoaded, {kLibraryName, why}));
}

template <typename Function>
void Bind(void* library, const char* name, Function& function) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) FailToLoad(Format(gateway_messages::kCurlFunctionMissing, {name}));
  function = reinterpret_cast<Function>(symbol);
}

CurlLibrary Load() {
  // RTLD_LOCAL: nothing else in the process should bind to libcurl's symbols.
  void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    FailToLoad(why != nullptr ? why : std::string(gateway_messages::kCurlUnknownReason));
  }
  CurlLibrary curl{};
  Bind(library, "curl_global_init", curl.global_init);
  Bind(library, "curl_easy_init", curl.easy_init);
  Bind(library, "curl_easy_setopt", curl.easy_setopt);
  Bind(library, "curl_easy_perform", curl.easy_perform);
  Bind(library, "curl_easy_getinfo", curl.easy_getinfo);
  Bind(library, "curl_easy_cleanup", curl.easy_cleanup);
  Bind(library, "curl_easy_strerror", curl.easy_strerror);
  Bind(library, "curl_slist_append", curl.slist_append);
  Bind(library, "curl_slist_free_all", curl.slist_free_all);
  Bind(library, "curl_url", curl.url);
  Bind(library, "curl_url_dup", curl.url_dup);
  Bind(library, "curl_url_cleanup", curl.url_cleanup);
  Bind(library, "curl_url_set", curl.url_set);
  Bind(library, "curl_url_get", curl.url_get);
  Bind(library, "curl_free", curl.free);
  // Once per process, before any handle exists; the library stays loaded and
  // initialised until the process ends.
  CURLcode code = curl.global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) FailToLoad(std::string(curl.easy_strerror(code)) + ".");
  return curl;
}

}  // namespace

const CurlLibrary& Curl() {
  static std::mutex mutex;
  static CurlLibrary library;
  static bool loaded = false;
  // Not call_once: a failed load must be tried again by the next caller.
  std::lock_guard<std::mutex> lock(mutex);
  if (!loaded) {
    library = Load();
    loaded = true;
  }
  return library;
}

}  // namespace tessaline
