#pragma once

#include <QString>

#include <curl/curl.h>

namespace korvale::mail {

// The libcurl functions the mail sender calls. The library is loaded when the first mail goes
// out rather than with the program: it brings some twenty libraries of its own (TLS, Kerberos,
// LDAP, SSH...), and linking them made every start of the program, and every operator command,
// about 20 ms slower.
struct CurlLibrary {
    decltype(&::curl_easy_init) easyInit = nullptr;
    decltype(&::curl_easy_setopt) easySetopt = nullptr;
    decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&::curl_easy_perform) easyPerform = nullptr;
    decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&::curl_easy_strerror) easyStrerror = nullptr;
    decltype(&::curl_slist_append) slistAppend = nullptr;
    decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
};

// The library, loaded and initialised on the first call (from any thread); nullptr, with `why`
// set, when it cannot be loaded.
const CurlLibrary* curlLibrary(QString* why);

}  // namespace korvale::mail
