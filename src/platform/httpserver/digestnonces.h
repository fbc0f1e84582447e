#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <deque>

namespace korvale::httpserver {

// The nonces this server gave out in Digest challenges. A nonce is good for a limited time,
// and each use must bring a higher nonce count than the last, so a request that is sent again
// as it was is refused. The table is bounded, and each client address has a bounded share of
// it: an address at its share gives up its own oldest nonce for a new one, so one client
// asking for challenges without end cannot push out the nonces of the others. A full table
// gives up its oldest nonce.
class DigestNonces {
public:
    static constexpr qint64 kLifetimeMs = 5 * 60 * 1000;
    static constexpr qsizetype kMaxNonces = 10000;
    // A browser needs a new nonce only when one expires or a page is asked for afresh; this
    // covers the browsers of a whole office behind one NAT address within a lifetime, and
    // takes more than seventy addresses to fill the table.
    static constexpr qsizetype kMaxNoncesPerAddress = 128;

    enum class Use {
        Fresh,     // ours, in time, and the count grew
        Stale,     // expired, or not (or no longer) one of ours
        Replayed,  // ours and in time, but the count did not grow
    };

    // A new random nonce (32 hexadecimal digits) for a client at `address`.
    QByteArray issue(const QString& address, qint64 nowMs);
    Use use(QByteArrayView nonce, quint32 nonceCount, qint64 nowMs);
    qsizetype size() const { return m_nonces.size(); }

private:
    struct Entry {
        qint64 issuedMs = 0;
        quint32 lastCount = 0;
        QString address;
    };
    // Drops the oldest nonce of the table.
    void dropOldest();
    void dropExpired(qint64 nowMs);
    // Forgets `nonce` and takes it from its address's list, where it is the oldest.
    void forget(const QByteArray& nonce);

    QHash<QByteArray, Entry> m_nonces;
    // Oldest first; it may still name nonces an address gave up, which are passed over.
    std::deque<QByteArray> m_order;
    QHash<QString, std::deque<QByteArray>> m_byAddress;  // each oldest first
};

}  // namespace korvale::httpserver
