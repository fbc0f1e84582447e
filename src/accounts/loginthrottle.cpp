#include "accounts/loginthrottle.h"

#include <QElapsedTimer>

#include <algorithm>

namespace korvale::accounts {

namespace {

QString nameKey(const QString& name) {
    return QStringLiteral("n:") + name.toCaseFolded();
}

QString addressKey(const QString& address) {
    return QStringLiteral("a:") + address;
}

}  // namespace

LoginThrottle::LoginThrottle(LoginThrottlePolicy policy, Clock clock)
    : m_policy(policy), m_clock(std::move(clock)) {
    if (!m_clock) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        // Starts well past zero, so "blocked until 0" never reads as a block.
        m_clock = [timer] { return timer->elapsed() + 1; };
    }
}

LoginThrottle::Entry* LoginThrottle::find(const QString& key) {
    const auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        return nullptr;
    }
    if (m_clock() - it->lastFailureMs > m_policy.forgetAfterMs) {
        m_entries.erase(it);
        return nullptr;
    }
    return &it.value();
}

LoginThrottle::Block LoginThrottle::check(const QString& name, const QString& address) {
    const qint64 now = m_clock();
    Block block;
    for (const QString& key : {nameKey(name), addressKey(address)}) {
        Entry* e = find(key);
        if (!e || e->blockedUntilMs <= now) {
            continue;
        }
        if (e->blockedUntilMs - now > block.remainingMs) {
            block.remainingMs = e->blockedUntilMs - now;
        }
        if (e->reportedBlockMs != e->blockedUntilMs) {
            e->reportedBlockMs = e->blockedUntilMs;
            block.firstRefusal = true;
        }
    }
    return block;
}

void LoginThrottle::fail(const QString& key, qint64 now) {
    Entry* found = find(key);
    Entry& e = found ? *found : m_entries[key];
    ++e.failures;
    e.lastFailureMs = now;
    const int over = e.failures - m_policy.freeFailures;
    if (over < 0) {
        return;
    }
    qint64 delay = m_policy.baseDelayMs;
    for (int i = 0; i < over && delay < m_policy.maxDelayMs; ++i) {
        delay *= 2;
    }
    e.blockedUntilMs = now + std::min(delay, m_policy.maxDelayMs);
}

void LoginThrottle::recordFailure(const QString& name, const QString& address) {
    const qint64 now = m_clock();
    if (m_entries.size() >= kMaxEntries) {
        prune(now);
    }
    fail(nameKey(name), now);
    fail(addressKey(address), now);
}

void LoginThrottle::recordSuccess(const QString& name, const QString& address) {
    m_entries.remove(nameKey(name));
    m_entries.remove(addressKey(address));
}

// Forgotten entries go first, then every one not blocked now; a table still full (blocks from
// more addresses than it holds) starts afresh, so memory stays bounded.
void LoginThrottle::prune(qint64 now) {
    m_entries.removeIf(
        [&](const auto& it) { return now - it.value().lastFailureMs > m_policy.forgetAfterMs; });
    if (m_entries.size() >= kMaxEntries) {
        m_entries.removeIf([&](const auto& it) { return it.value().blockedUntilMs <= now; });
    }
    if (m_entries.size() >= kMaxEntries) {
        m_entries.clear();
    }
}

}  // namespace korvale::accounts
