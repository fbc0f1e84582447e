#pragma once

#include <QString>

#include <stdexcept>

namespace korvale::http {

// Errors a request handler lets escape: the server answers 500 and the display shows the
// kind and the message.
class HandlerError : public std::runtime_error {
public:
    explicit HandlerError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class FileReadError : public HandlerError {
public:
    using HandlerError::HandlerError;
};

}  // namespace korvale::http
