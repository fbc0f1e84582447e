#pragma once

#include <QString>

#include <stdexcept>

namespace korvale::library {

// A page that cannot be completed (a file that cannot be read or written). It escapes the
// request handler, so the one place that handles such errors answers and reports it.
class LibraryError : public std::runtime_error {
public:
    explicit LibraryError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

}  // namespace korvale::library
