#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>

namespace korvale::accounts {

// How failed logins slow down further attempts: the first `freeFailures` failures of a (name,
// address) pair or of an address cost nothing; each further one blocks that pair and that
// address for a delay that starts at `baseDelayMs` and doubles up to `maxDelayMs`. A name
// alone is never blocked, since anyone could lock its owner out from addresses of their own:
// beyond its free failures, each attempt for it waits `nameDelayMs` before its check. A failure
// count is forgotten once nothing failed for `forgetAfterMs`.
struct LoginThrottlePolicy {
    static constexpr int kFreeFailures = 5;
    static constexpr qint64 kBaseDelayMs = 1000;
    static constexpr qint64 kMaxDelayMs = 15 * 60 * 1000;
    // Long enough to make guessing one name from many addresses slow, short enough that its
    // owner barely notices.
    static constexpr qint64 kNameDelayMs = 1000;

    int freeFailures = kFreeFailures;
    qint64 baseDelayMs = kBaseDelayMs;
    qint64 maxDelayMs = kMaxDelayMs;
    qint64 nameDelayMs = kNameDelayMs;
    qint64 forgetAfterMs = 2 * kMaxDelayMs;
};

// Failed logins by (user name, client address), by address and by name (letter case of names
// ignored). Names are kept as a fixed-size digest, so a long typed name costs no more than a
// short one. Attempts refused while blocked are not counted: they cost the guesser nothing but
// time.
class LoginThrottle {
public:
    using Clock = std::function<qint64()>;  // milliseconds, monotonic

    // Entries kept at most; beyond it, the ones not blocked are dropped first.
    static constexpr int kMaxEntries = 100000;

    explicit LoginThrottle(LoginThrottlePolicy policy = {}, Clock clock = {});

    const LoginThrottlePolicy& policy() const { return m_policy; }

    struct Block {
        qint64 remainingMs = 0;     // 0: the attempt may go on to the password check
        bool firstRefusal = false;  // the first attempt refused in this block
        qint64 slowMs = 0;          // how long a checked attempt waits first
    };
    // Whether an attempt for `name` from `address` must be refused unchecked now, or slowed.
    Block check(const QString& name, const QString& address);
    // A password check failed.
    void recordFailure(const QString& name, const QString& address);
    // A login succeeded: the name, the pair and the address start afresh.
    void recordSuccess(const QString& name, const QString& address);

    qsizetype entryCount() const { return m_entries.size(); }

private:
    struct Entry {
        int failures = 0;
        qint64 lastFailureMs = 0;
        qint64 blockedUntilMs = 0;
        qint64 reportedBlockMs = -1;  // the block whose first refusal was reported
    };
    Entry* find(const QByteArray& key);
    void fail(const QByteArray& key, qint64 now, bool blocks);
    void prune(qint64 now);

    LoginThrottlePolicy m_policy;
    Clock m_clock;
    QHash<QByteArray, Entry> m_entries;
};

}  // namespace korvale::accounts
