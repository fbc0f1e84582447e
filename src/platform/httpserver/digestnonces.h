#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>

#include <deque>

namespace korvale::httpserver {

// The nonces this server gave out in Digest challenges. A nonce is good for a limited time,
// and each use must bring a higher nonce count than the last, so a request that is sent again
// as it was is refused. The table is bounded: the oldest nonces make room for new ones.
class DigestNonces {
public:
    static constexpr qint64 kLifetimeMs = 5 * 60 * 1000;
    static constexpr qsizetype kMaxNonces = 10000;

    enum class Use {
        Fresh,     // ours, in time, and the count grew
        Stale,     // expired, or not (or no longer) one of ours
        Replayed,  // ours and in time, but the count did not grow
    };

    // A new random nonce (32 hexadecimal digits).
    QByteArray issue(qint64 nowMs);
    Use use(QByteArrayView nonce, quint32 nonceCount, qint64 nowMs);
    qsizetype size() const { return m_nonces.size(); }

private:
    struct Entry {
        qint64 issuedMs = 0;
        quint32 lastCount = 0;
    };
    void dropExpired(qint64 nowMs);

    QHash<QByteArray, Entry> m_nonces;
    std::deque<QByteArray> m_order;  // oldest first
};

}  // namespace korvale::httpserver
