/*
 * Keeps the issued Digest nonces in three structures that must agree: a hash from nonce to issue
 * time, last count and address; a global list in issue order; and per-address lists. Each public
 * call first drops expired nonces from the front of the global list. issue() then makes room under
 * the per-address and total caps before adding the new nonce to all three. use() checks the count
 * and raises it.
 */
#include "platform/httpserver/digestnonces.h"

#include <QRandomGenerator>

#include <array>

namespace korvale::httpserver {

QByteArray DigestNonces::issue(const QString& address, qint64 nowMs) {
    dropExpired(nowMs);
    std::deque<QByteArray>& own = m_byAddress[address];
    // At its share, the address's oldest nonce leaves the table, but its name stays in m_order and
    // is skipped there later.
    if (static_cast<qsizetype>(own.size()) >= kMaxNoncesPerAddress) {
        m_nonces.remove(own.front());
        own.pop_front();
    }
    while (m_nonces.size() >= kMaxNonces) {
        dropOldest();
    }
    std::array<quint32, 4> random{};
    QRandomGenerator::system()->fillRange(random.data(), random.size());
    const QByteArray nonce =
        QByteArray(reinterpret_cast<const char*>(random.data()), sizeof random).toHex();
    m_nonces.insert(nonce, Entry{nowMs, 0, address});
    // Looked up again rather than through `own`: dropOldest() can forget this address's last nonce
    // and erase its list.
    m_byAddress[address].push_back(nonce);
    m_order.push_back(nonce);
    // Nonces given up by their addresses leave names behind here; past twice the live ones,
    // they go, so the list stays bounded however fast one address asks.
    if (static_cast<qsizetype>(m_order.size()) > 2 * m_nonces.size()) {
        // With 10 live nonces, the list is swept once it holds more than 20 names.
        std::erase_if(m_order, [this](const QByteArray& n) { return !m_nonces.contains(n); });
    }
    return nonce;
}

DigestNonces::Use DigestNonces::use(QByteArrayView nonce, quint32 nonceCount, qint64 nowMs) {
    dropExpired(nowMs);
    const auto it = m_nonces.find(nonce.toByteArray());
    if (it == m_nonces.end()) {
        return Use::Stale;
    }
    // Counts start at 0, so a first use needs an nc of at least 1, and an nc of 0 is always
    // Replayed.
    if (nonceCount <= it->lastCount) {
        return Use::Replayed;
    }
    it->lastCount = nonceCount;
    return Use::Fresh;
}

void DigestNonces::forget(const QByteArray& nonce) {
    const auto it = m_nonces.constFind(nonce);
    if (it == m_nonces.cend()) {
        return;
    }
    const auto own = m_byAddress.find(it->address);
    if (own != m_byAddress.end()) {
        if (!own->empty() && own->front() == nonce) {
            own->pop_front();
        }
        if (own->empty()) {
            m_byAddress.erase(own);
        }
    }
    m_nonces.erase(it);
}

void DigestNonces::dropOldest() {
    while (!m_order.empty()) {
        const QByteArray nonce = m_order.front();
        m_order.pop_front();
        if (m_nonces.contains(nonce)) {
            forget(nonce);
            return;
        }
    }
}

void DigestNonces::dropExpired(qint64 nowMs) {
    while (!m_order.empty()) {
        const auto it = m_nonces.constFind(m_order.front());
        // m_order is in issue order, so the first nonce still in time ends the sweep; names no
        // longer in the table are popped too, and forget() does nothing for them.
        if (it != m_nonces.cend() && nowMs - it->issuedMs < kLifetimeMs) {
            break;
        }
        const QByteArray nonce = m_order.front();
        m_order.pop_front();
        forget(nonce);
    }
}

}  // namespace korvale::httpserver
