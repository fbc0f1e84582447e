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
    // ...and one name guessed from many addresses is blocked from every address, in any case.
    for (int i = 0; i < 5; ++i) {
        m_throttle.recordFailure("Guest", QString("10.1.0.%1").arg(i));
    }
    EXPECT_GT(blocked("GUEST", "10.2.0.1"), 0);
    EXPECT_EQ(blocked("admin", "10.2.0.1"), 0);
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

TEST_F(LoginThrottleTest, TableStaysBoundedUnderManyAddresses) {
    for (int i = 0; i < LoginThrottle::kMaxEntries + 10; ++i) {
        m_throttle.recordFailure(QString(), QString("a%1").arg(i));
        ++m_now;
    }
    // Still working, and the empty name it counted is blocked.
    EXPECT_GT(blocked(QString(), "elsewhere"), 0);
}

}  // namespace
