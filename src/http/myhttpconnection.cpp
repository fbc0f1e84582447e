/*
 * Holds the per-request body buffer: acceptBody sizes it for a request, and releaseBody frees it
 * and resets the posted size.
 */
#include "myhttpconnection.h"

namespace korvale::http {

MyHttpConnection::~MyHttpConnection() {
    releaseBody();
}

void MyHttpConnection::acceptBody(qint64 contentLength) {
    FPostedRawData.resize(contentLength + 1);
    FDataLen = 0;
}

void MyHttpConnection::releaseBody() {
    FPostedRawData = QByteArray();
    FPostedDataSize = 0;
}

}  // namespace korvale::http
