#include "mail/curllibrary.h"

#include <dlfcn.h>

#include <mutex>

namespace korvale::mail {

namespace {

// The library's file name for the ABI of the headers we build with.
constexpr const char* kCurlLibraryFile = "libcurl.so.4";

struct Loaded {
    CurlLibrary functions;
    QString error;  // why it is not loaded, or empty
};

template <typename Function>
bool find(void* handle, const char* name, Function& function, QString& error) {
    function = reinterpret_cast<Function>(::dlsym(handle, name));
    if (function == nullptr && error.isEmpty()) {
        error = QStringLiteral("%1 has no %2")
                    .arg(QLatin1String(kCurlLibraryFile), QLatin1String(name));
    }
    return function != nullptr;
}

Loaded load() {
    Loaded loaded;
    // Kept loaded for the life of the program: curl's global state may not be torn down while
    // other threads could still use it.
    void* handle = ::dlopen(kCurlLibraryFile, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        loaded.error =
            QStringLiteral("Unable to load %1: %2")
                .arg(QLatin1String(kCurlLibraryFile), QString::fromLocal8Bit(::dlerror()));
        return loaded;
    }
    CurlLibrary& f = loaded.functions;
    decltype(&::curl_global_init) globalInit = nullptr;
    QString& error = loaded.error;
    const bool all = find(handle, "curl_global_init", globalInit, error) &&
                     find(handle, "curl_easy_init", f.easyInit, error) &&
                     find(handle, "curl_easy_setopt", f.easySetopt, error) &&
                     find(handle, "curl_easy_getinfo", f.easyGetinfo, error) &&
                     find(handle, "curl_easy_perform", f.easyPerform, error) &&
                     find(handle, "curl_easy_cleanup", f.easyCleanup, error) &&
                     find(handle, "curl_easy_strerror", f.easyStrerror, error) &&
                     find(handle, "curl_slist_append", f.slistAppend, error) &&
                     find(handle, "curl_slist_free_all", f.slistFreeAll, error);
    if (all && globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        error = QStringLiteral("Unable to initialise %1").arg(QLatin1String(kCurlLibraryFile));
    }
    return loaded;
}

}  // namespace

const CurlLibrary* curlLibrary(QString* why) {
    static const Loaded kLoaded = load();  // once, thread-safe
    if (!kLoaded.error.isEmpty()) {
        if (why != nullptr) {
            *why = kLoaded.error;
        }
        return nullptr;
    }
    return &kLoaded.functions;
}

}  // namespace korvale::mail
