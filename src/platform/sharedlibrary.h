#pragma once

#include <QString>

#include <dlfcn.h>

#include <utility>

namespace korvale::platform {

// A shared library opened by its file name when first needed, and its functions found by name.
// The library stays loaded for the life of the program, so nothing closes it: libraries such as
// libcurl and libheif keep global state that may not be torn down while other threads could
// still use it, and their decoders register themselves once. The first problem met is kept.
class SharedLibrary {
public:
    explicit SharedLibrary(const char* file)
        : m_file(file), m_handle(::dlopen(file, RTLD_NOW | RTLD_LOCAL)) {
        if (m_handle == nullptr) {
            m_error = QStringLiteral("Unable to load %1: %2")
                          .arg(QLatin1String(file), QString::fromLocal8Bit(::dlerror()));
        }
    }

    // Sets `function` to the library's function `name`; false when the library is not loaded or
    // has no such function.
    template <typename Function>
    bool find(const char* name, Function& function) {
        function =
            m_handle == nullptr ? nullptr : reinterpret_cast<Function>(::dlsym(m_handle, name));
        if (function == nullptr && m_error.isEmpty()) {
            m_error =
                QStringLiteral("%1 has no %2").arg(QLatin1String(m_file), QLatin1String(name));
        }
        return function != nullptr;
    }

    // Keeps `error` as the problem, unless one was met before.
    void fail(QString error) {
        if (m_error.isEmpty()) {
            m_error = std::move(error);
        }
    }

    const char* file() const { return m_file; }
    // Why the library cannot be used, or empty.
    const QString& error() const { return m_error; }

private:
    const char* m_file;
    void* m_handle;
    QString m_error;
};

}  // namespace korvale::platform
