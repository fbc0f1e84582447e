#pragma once

#include <QHash>
#include <QString>

#include <functional>

namespace korvale::accounts {

// How failed logins slow down further attempts: the first `freeFailures` failures of a name or
// of an address cost nothing; each further one blocks that name and that address for a delay
// that starts at `baseDelayMs` and doubles up to `maxDelayMs`. A failure count is forgotten
// once nothing failed for `forgetAfterMs`.
struct LoginThrottlePolicy {
    static constexpr int kFreeFailures = 5;
    static constexpr qint64 kBaseDelayMs = 1000;
    static constexpr qint64 kMaxDelayMs = 15 * 60 * 1000;

    int freeFailures = kFreeFailures;
    qint64 baseDelayMs = kBaseDelayMs;
    qint64 maxDelayMs = kMaxDelayMs;
    qint64 forgetAfterMs = 2 * kMaxDelayMs;
};

// Failed logins by user name (letter case ignored) and by client address. Attempts refused
// while blocked are not counted: they cost the guesser nothing but time, and the blocks of a
// name under attack stay short enough for its owner.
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
    };
    // Whether an attempt for `name` from `address` must be refused unchecked now.
    Block check(const QString& name, const QString& address);
    // A password check failed.
    void recordFailure(const QString& name, const QString& address);
    // A login succeeded: the name and the address start afresh.
    void recordSuccess(const QString& name, const QString& address);

private:
    struct Entry {
        int failures = 0;
        qint64 lastFailureMs = 0;
        qint64 blockedUntilMs = 0;
        qint64 reportedBlockMs = -1;  // the block whose first refusal was reported
    };
    Entry* find(const QString& key);
    void fail(const QString& key, qint64 now);
    void prune(qint64 now);

    LoginThrottlePolicy m_policy;
    Clock m_clock;
    QHash<QString, Entry> m_entries;
};

}  // namespace korvale::accounts
