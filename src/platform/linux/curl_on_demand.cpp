// libcurl, bound when the first transfer starts instead of when the program starts. libcurl brings
// some twenty shared libraries of its own (Kerberos, LDAP, SSH, GnuTLS for RTMP...), and loading
// them took longer than showing the whole wizard; the setup needs none of them before its run.
// The functions below are the libcurl functions the setup calls, with libcurl's own signatures:
// each forwards to the installed libcurl, loaded once, on first use, from any thread. Without an
// installed libcurl every transfer fails as libcurl reports a failed initialisation.

#include <dlfcn.h>

#include <cstdarg>

#include <curl/curl.h>

namespace {

struct Curl {
    CURL* (*easyInit)() = nullptr;
    CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easyPerform)(CURL*) = nullptr;
    void (*easyCleanup)(CURL*) = nullptr;
    const char* (*easyStrerror)(CURLcode) = nullptr;
    curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
    void (*slistFreeAll)(curl_slist*) = nullptr;
    CURLU* (*url)() = nullptr;
    void (*urlCleanup)(CURLU*) = nullptr;
    CURLUcode (*urlSet)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
    CURLUcode (*urlGet)(CURLU*, CURLUPart, char**, unsigned int) = nullptr;
    void (*free)(void*) = nullptr;
};

template <typename Function>
bool Bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

Curl Load() {
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    Curl curl;
    if (library == nullptr) return curl;
    const bool bound =
        Bind(library, "curl_easy_init", curl.easyInit) &&
        Bind(library, "curl_easy_setopt", curl.easySetopt) &&
        Bind(library, "curl_easy_perform", curl.easyPerform) &&
        Bind(library, "curl_easy_cleanup", curl.easyCleanup) &&
        Bind(library, "curl_easy_strerror", curl.easyStrerror) &&
        Bind(library, "curl_slist_append", curl.slistAppend) &&
        Bind(library, "curl_slist_free_all", curl.slistFreeAll) &&
        Bind(library, "curl_url", curl.url) && Bind(library, "curl_url_cleanup", curl.urlCleanup) &&
        Bind(library, "curl_url_set", curl.urlSet) && Bind(library, "curl_url_get", curl.urlGet) &&
        Bind(library, "curl_free", curl.free);
    return bound ? curl : Curl{};
}

// The library stays loaded until the process ends.
const Curl& Library() {
    static const Curl curl = Load();
    return curl;
}

}  // namespace

extern "C" {

CURL* curl_easy_init() {
    return Library().easyInit ? Library().easyInit() : nullptr;
}

// The option's number tells the type of its one argument, as libcurl reads it itself.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    if (!Library().easySetopt) return CURLE_FAILED_INIT;
    va_list arguments;
    // The signature is libcurl's own, an enumeration before the arguments; clang warns that the
    // enumeration is promoted, which every ABI this builds for passes like an int, as inside
    // libcurl.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
    va_start(arguments, option);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = Library().easySetopt(handle, option, va_arg(arguments, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        result = Library().easySetopt(handle, option, va_arg(arguments, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        result = Library().easySetopt(handle, option, va_arg(arguments, void (*)()));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = Library().easySetopt(handle, option, va_arg(arguments, curl_off_t));
    } else {
        result = Library().easySetopt(handle, option, va_arg(arguments, void*));
    }
    va_end(arguments);
    return result;
}

CURLcode curl_easy_perform(CURL* handle) {
    return Library().easyPerform ? Library().easyPerform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle) {
    if (Library().easyCleanup) Library().easyCleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
    return Library().easyStrerror ? Library().easyStrerror(code) : "libcurl could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    return Library().slistAppend ? Library().slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (Library().slistFreeAll) Library().slistFreeAll(list);
}

CURLU* curl_url() {
    return Library().url ? Library().url() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
    if (Library().urlCleanup) Library().urlCleanup(handle);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart part, const char* content, unsigned int flags) {
    return Library().urlSet ? Library().urlSet(handle, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart part, char** content, unsigned int flags) {
    return Library().urlGet ? Library().urlGet(handle, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_free(void* pointer) {
    if (Library().free) Library().free(pointer);
}

}  // extern "C"
