/*
 * Counts failed logins in one hash under three kinds of byte key, told apart by a one-letter
 * prefix: "p" for name digest plus address, "a" for the address, "n" for the name digest.
 * recordFailure counts all three but sets a block only on the pair and address entries; check
 * reads those two blocks and adds the name's slow-down. Idle entries are dropped when looked up,
 * and prune bounds the table before new keys are added.
 */
#include "accounts/loginthrottle.h"

#include <QCryptographicHash>
#include <QElapsedTimer>

#include <algorithm>

namespace korvale::accounts {

namespace {

// A failure counts for the pair, the address and the name: room for all three is made first.
constexpr int kKeysPerFailure = 3;
// Bytes of the name's SHA-256 kept: plenty to tell names apart.
constexpr qsizetype kNameDigestBytes = 16;

// Case-folded first, so "Alice" and "ALICE" share entries; keeping 16 digest bytes gives every
// name key the same length.
QByteArray nameDigest(const QString& name) {
    return QCryptographicHash::hash(name.toCaseFolded().toUtf8(), QCryptographicHash::Sha256)
        .first(kNameDigestBytes);
}

QByteArray nameKey(const QByteArray& digest) {
    return 'n' + digest;
}

QByteArray pairKey(const QByteArray& digest, const QString& address) {
    return 'p' + digest + address.toUtf8();
}

QByteArray addressKey(const QString& address) {
    return 'a' + address.toUtf8();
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

LoginThrottle::Entry* LoginThrottle::find(const QByteArray& key) {
    const auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        return nullptr;
    }
    // An entry whose last failure is more than forgetAfterMs old is erased here and reads as
    // absent, so its count starts again from zero.
    if (m_clock() - it->lastFailureMs > m_policy.forgetAfterMs) {
        m_entries.erase(it);
        return nullptr;
    }
    return &it.value();
}

LoginThrottle::Block LoginThrottle::check(const QString& name, const QString& address) {
    const qint64 now = m_clock();
    const QByteArray digest = nameDigest(name);
    Block block;
    for (const QByteArray& key : {pairKey(digest, address), addressKey(address)}) {
        Entry* e = find(key);
        if (!e || e->blockedUntilMs <= now) {
            continue;
        }
        // The later of the two blocks decides how long the attempt is refused.
        if (e->blockedUntilMs - now > block.remainingMs) {
            block.remainingMs = e->blockedUntilMs - now;
        }
        // reportedBlockMs records which block end was already reported, so firstRefusal is set
        // once per block; a new block has a different end and is reported again.
        if (e->reportedBlockMs != e->blockedUntilMs) {
            e->reportedBlockMs = e->blockedUntilMs;
            block.firstRefusal = true;
        }
    }
    if (const Entry* e = find(nameKey(digest)); e && e->failures >= m_policy.freeFailures) {
        block.slowMs = m_policy.nameDelayMs;
    }
    return block;
}

void LoginThrottle::fail(const QByteArray& key, qint64 now, bool blocks) {
    Entry* found = find(key);
    // A new or just-forgotten key gets a default entry through operator[].
    Entry& e = found ? *found : m_entries[key];
    ++e.failures;
    e.lastFailureMs = now;
    const int over = e.failures - m_policy.freeFailures;
    if (!blocks || over < 0) {
        return;
    }
    qint64 delay = m_policy.baseDelayMs;
    // With the defaults, the 5th failure gives over 0 and a 1000 ms block, the 6th 2000 ms; from
    // the 10th on the cap of 900000 ms applies. The loop stops at the cap, so a large over cannot
    // overflow the delay.
    for (int i = 0; i < over && delay < m_policy.maxDelayMs; ++i) {
        delay *= 2;
    }
    e.blockedUntilMs = now + std::min(delay, m_policy.maxDelayMs);
}

void LoginThrottle::recordFailure(const QString& name, const QString& address) {
    const qint64 now = m_clock();
    // Pruning runs when the table could not take the three keys a failure may add.
    if (m_entries.size() > kMaxEntries - kKeysPerFailure) {
        prune(now);
    }
    const QByteArray digest = nameDigest(name);
    fail(pairKey(digest, address), now, true);
    fail(addressKey(address), now, true);
    fail(nameKey(digest), now, false);
}

void LoginThrottle::recordSuccess(const QString& name, const QString& address) {
    const QByteArray digest = nameDigest(name);
    m_entries.remove(nameKey(digest));
    m_entries.remove(pairKey(digest, address));
    m_entries.remove(addressKey(address));
}

// Forgotten entries go first, then every one not blocked now; a table still full (blocks from
// more addresses than it holds) starts afresh, so memory stays bounded.
void LoginThrottle::prune(qint64 now) {
    m_entries.removeIf(
        [&](const auto& it) { return now - it.value().lastFailureMs > m_policy.forgetAfterMs; });
    if (m_entries.size() > kMaxEntries - kKeysPerFailure) {
        m_entries.removeIf([&](const auto& it) { return it.value().blockedUntilMs <= now; });
    }
    if (m_entries.size() > kMaxEntries - kKeysPerFailure) {
        m_entries.clear();
    }
}

}  // namespace korvale::accounts
