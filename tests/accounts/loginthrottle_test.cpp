#include "accounts/loginthrottle.h"

#include <gtest/gtest.h>

using namespace korvale::accounts;

namespace {

class LoginThrottleTest : public ::testing::Test {
protected:
    qint64 m_now = 1000;
    LoginThrottle m_throttle{LoginThrottlePolicy{}, [this] { return m_now; }};

    void fail(int times, const QString& name = "guest", const QString& address = "10.0.0.1") {
        for (int i = 0; i < times; ++i) {
            m_throttle.recordFailure(name, address);
        }
    }
    qint64 blocked(const QString& name = "guest", const QString& address = "10.0.0.1") {
        return m_throttle.check(name, address).remainingMs;
    }
};

// Five failures are free; then 1 s, doubling with each further failure, up to 15 minutes.
TEST_F(LoginThrottleTest, DelayGrowsFromTheFifthFailure) {
    const struct {
        int failures;
        qint64 delayMs;
    } cases[] = {{1, 0},    {4, 0},      {5, 1000},    {6, 2000},
                 {7, 4000}, {10, 32000}, {15, 900000}, {60, 900000}};
    for (const auto& c : cases) {
        LoginThrottle throttle(LoginThrottlePolicy{}, [this] { return m_now; });
        for (int i = 0; i < c.failures; ++i) {
            throttle.recordFailure("guest", "10.0.0.1");
        }
        EXPECT_EQ(throttle.check("guest", "10.0.0.1").remainingMs, c.delayMs) << c.failures;
    }
}

TEST_F(LoginThrottleTest, BlockEndsAfterItsDelayAndRefusalsDoNotExtendIt) {
    fail(6);
    EXPECT_EQ(blocked(), 2000);
    m_now += 1500;
    EXPECT_EQ(blocked(), 500);  // a refused attempt counts nothing
    EXPECT_EQ(blocked(), 500);
    m_now += 500;
    EXPECT_EQ(blocked(), 0);
    fail(1);  // the next checked failure doubles again
    EXPECT_EQ(blocked(), 4000);
}

TEST_F(LoginThrottleTest, NameAndAddressAreCountedApart) {
    // One address guessing many names is blocked for every name...
    for (int i = 0; i < 5; ++i) {
        m_throttle.recordFailure(QString("user%1").arg(i), "10.0.0.9");
    }
    EXPECT_GT(blocked("admin", "10.0.0.9"), 0);
    EXPECT_EQ(blocked("admin", "10.0.0.8"), 0);
    // ...while one name guessed from many addresses is only slowed, in any case, from every
    // address: no one locks out a name that is not theirs.
    for (int i = 0; i < 12; ++i) {
        m_throttle.recordFailure("Guest", QString("10.1.0.%1").arg(i));
    }
    const LoginThrottle::Block elsewhere = m_throttle.check("GUEST", "10.2.0.1");
    EXPECT_EQ(elsewhere.remainingMs, 0);
    EXPECT_EQ(elsewhere.slowMs, LoginThrottlePolicy::kNameDelayMs);
    EXPECT_EQ(m_throttle.check("admin", "10.2.0.1").slowMs, 0);
    // The pair guessing from one address is still blocked.
    fail(5, "Guest", "10.3.0.1");
    EXPECT_GT(blocked("guest", "10.3.0.1"), 0);
}

TEST_F(LoginThrottleTest, ANameIsSlowedFromItsFifthFailureOnly) {
    for (int i = 0; i < 4; ++i) {
        m_throttle.recordFailure("guest", QString("10.1.0.%1").arg(i));
    }
    EXPECT_EQ(m_throttle.check("guest", "10.2.0.1").slowMs, 0);
    m_throttle.recordFailure("guest", "10.1.0.9");
    EXPECT_EQ(m_throttle.check("guest", "10.2.0.1").slowMs, LoginThrottlePolicy::kNameDelayMs);
    m_throttle.recordSuccess("guest", "10.2.0.1");
    EXPECT_EQ(m_throttle.check("guest", "10.2.0.1").slowMs, 0);
}

TEST_F(LoginThrottleTest, SuccessClearsAndQuietForgets) {
    fail(4);
    m_throttle.recordSuccess("GUEST", "10.0.0.1");
    fail(4);
    EXPECT_EQ(blocked(), 0);  // counted from zero again
    m_now += m_throttle.policy().forgetAfterMs + 1;
    fail(4);
    EXPECT_EQ(blocked(), 0);
    fail(1);
    EXPECT_EQ(blocked(), 1000);
}

TEST_F(LoginThrottleTest, FirstRefusalOfEachBlockIsMarkedOnce) {
    fail(5);
    EXPECT_TRUE(m_throttle.check("guest", "10.0.0.1").firstRefusal);
    EXPECT_FALSE(m_throttle.check("guest", "10.0.0.1").firstRefusal);
    m_now += 1000;
    EXPECT_FALSE(m_throttle.check("guest", "10.0.0.1").firstRefusal);  // not blocked now
    fail(1);
    EXPECT_TRUE(m_throttle.check("guest", "10.0.0.1").firstRefusal);  // a new block
}

TEST_F(LoginThrottleTest, TableStaysBoundedUnderManyAddressesAndNames) {
    // Every failure a new name and a new address, each name a long one.
    const QString longName(1000, QLatin1Char('x'));
    for (int i = 0; i < LoginThrottle::kMaxEntries + 10; ++i) {
        m_throttle.recordFailure(longName + QString::number(i), QString("a%1").arg(i));
        ASSERT_LE(m_throttle.entryCount(), LoginThrottle::kMaxEntries) << i;
        ++m_now;
    }
    // Still working: a guessing address is blocked afterwards as before.
    fail(5, "guest", "elsewhere");
    EXPECT_GT(blocked("guest", "elsewhere"), 0);
}

}  // namespace
