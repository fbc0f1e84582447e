#pragma once

#include "httpconnection.h"

#include <QByteArray>

namespace korvale::http {

// The program's connection: the server's connection plus the body of the current request,
// gathered whole before its route sees it.
class MyHttpConnection : public httpserver::HttpConnection {
    Q_OBJECT
public:
    using httpserver::HttpConnection::HttpConnection;
    ~MyHttpConnection() override;

    // Sizes the body buffer for `contentLength` bytes and a closing zero byte; starts counting
    // at 0. Earlier contents are not cleared.
    void acceptBody(qint64 contentLength);
    void releaseBody();

    // The body buffer: the bytes received so far, then one zero byte.
    QByteArray FPostedRawData;
    qint64 FDataLen = 0;
    qint64 FPostedDataSize = 0;
};

}  // namespace korvale::http
