#include "platform/httpserver/digestnonces.h"

#include <QRandomGenerator>

#include <array>

namespace korvale::httpserver {

QByteArray DigestNonces::issue(qint64 nowMs) {
    dropExpired(nowMs);
    while (m_order.size() >= static_cast<size_t>(kMaxNonces)) {
        m_nonces.remove(m_order.front());
        m_order.pop_front();
    }
    std::array<quint32, 4> random{};
    QRandomGenerator::system()->fillRange(random.data(), random.size());
    const QByteArray nonce =
        QByteArray(reinterpret_cast<const char*>(random.data()), sizeof random).toHex();
    m_nonces.insert(nonce, Entry{nowMs, 0});
    m_order.push_back(nonce);
    return nonce;
}

DigestNonces::Use DigestNonces::use(QByteArrayView nonce, quint32 nonceCount, qint64 nowMs) {
    dropExpired(nowMs);
    const auto it = m_nonces.find(nonce.toByteArray());
    if (it == m_nonces.end()) {
        return Use::Stale;
    }
    if (nonceCount <= it->lastCount) {
        return Use::Replayed;
    }
    it->lastCount = nonceCount;
    return Use::Fresh;
}

void DigestNonces::dropExpired(qint64 nowMs) {
    while (!m_order.empty()) {
        const auto it = m_nonces.constFind(m_order.front());
        if (it != m_nonces.cend() && nowMs - it->issuedMs < kLifetimeMs) {
            break;
        }
        if (it != m_nonces.cend()) {
            m_nonces.erase(it);
        }
        m_order.pop_front();
    }
}

}  // namespace korvale::httpserver
