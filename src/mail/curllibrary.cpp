/*
 * Loads libcurl by file name at run time, looks up the functions the mail sender needs and runs
 * the library's global init, once per process. curlLibrary hands out that table, or nullptr with
 * the reason.
 */
#include "mail/curllibrary.h"

#include "platform/sharedlibrary.h"

#include <mutex>

namespace korvale::mail {

namespace {

// The library's file name for the ABI of the headers we build with.
constexpr const char* kCurlLibraryFile = "libcurl.so.4";

// The outcome of the one load; the function table is handed out only when error is empty.
struct Loaded {
    CurlLibrary functions;
    QString error;  // why it is not loaded, or empty
};

Loaded load() {
    Loaded loaded;
    platform::SharedLibrary library(kCurlLibraryFile);
    CurlLibrary& f = loaded.functions;
    decltype(&::curl_global_init) globalInit = nullptr;
    // The && chain stops at the first symbol that cannot be found, and the global init runs only
    // when every one was found.
    const bool all = library.find("curl_global_init", globalInit) &&
                     library.find("curl_easy_init", f.easyInit) &&
                     library.find("curl_easy_setopt", f.easySetopt) &&
                     library.find("curl_easy_getinfo", f.easyGetinfo) &&
                     library.find("curl_easy_perform", f.easyPerform) &&
                     library.find("curl_easy_cleanup", f.easyCleanup) &&
                     library.find("curl_easy_strerror", f.easyStrerror) &&
                     library.find("curl_slist_append", f.slistAppend) &&
                     library.find("curl_slist_free_all", f.slistFreeAll);
    if (all && globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        library.fail(
            QStringLiteral("Unable to initialise %1").arg(QLatin1String(kCurlLibraryFile)));
    }
    loaded.error = library.error();
    return loaded;
}

}  // namespace

const CurlLibrary* curlLibrary(QString* why) {
    // The outcome, failure included, is kept for the life of the process, so a failed load is
    // never tried again.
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
