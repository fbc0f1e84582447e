#pragma once

#include "platform/httpserver/bandwidththrottle.h"

#include "platform/httpserver/streamsocket.h"

#include <QElapsedTimer>

namespace korvale::httpserver {

// What the request reader and the answer writer of one connection share: the socket, the
// bandwidth allowance (both ways), the server's clock and when the connection last moved.
struct Wire {
    StreamSocket* socket = nullptr;
    BandwidthThrottle throttle;
    const QElapsedTimer* clock = nullptr;
    qint64 lastProgressMs = 0;
    bool pausedForBandwidth = false;  // set when the allowance ran out; the owner resumes
    bool received = false;            // a byte came from the client at some time

    qint64 now() const { return clock->elapsed(); }
};

}  // namespace korvale::httpserver
