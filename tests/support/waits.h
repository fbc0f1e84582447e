#pragma once
// Waits on the events tests await, each with a deadline that fails the test with what it
// waited for; none of them sleeps a fixed time.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

// Polls `condition` until it holds, handling this thread's events between polls when it is
// the application's thread; fails with `what` once `timeout` has passed without it. `pause`
// is the time between polls: short, unless each poll is a request that should not flood.
//     ASSERT_TRUE(waitUntil([&] { return QFile::exists(name); }, "the thumbnail"));
inline testing::AssertionResult waitUntil(
    const std::function<bool()>& condition, const std::string& what,
    std::chrono::milliseconds timeout = std::chrono::seconds(10),
    std::chrono::microseconds pause = std::chrono::milliseconds(5)) {
    const QDeadlineTimer deadline(timeout);
    const QCoreApplication* app = QCoreApplication::instance();
    const bool handleEvents = app != nullptr && QThread::currentThread() == app->thread();
    for (;;) {
        if (condition()) {
            return testing::AssertionSuccess();
        }
        if (deadline.hasExpired()) {
            return testing::AssertionFailure()
                   << "waited " << timeout.count() << " ms in vain for " << what;
        }
        if (handleEvents) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        std::this_thread::sleep_for(pause);
    }
}

// The time, in milliseconds, by which a gallery orders `file`: its birth time where the file
// system keeps one, else its last change; -1 when it cannot be read.
inline qint64 orderingTimeMs(const QString& file) {
    struct statx info {};
    if (::statx(AT_FDCWD, QFile::encodeName(file).constData(), 0, STATX_BTIME | STATX_MTIME,
                &info) != 0) {
        return -1;
    }
    const struct statx_timestamp& time =
        (info.stx_mask & STATX_BTIME) != 0 && info.stx_btime.tv_sec != 0 ? info.stx_btime
                                                                         : info.stx_mtime;
    return time.tv_sec * 1000LL + time.tv_nsec / 1000000;
}

// Waits until a file made from now on is dated later than `file`, to the millisecond. The
// kernel dates files from its coarse clock (never earlier than it), which moves once a tick:
// once that clock has passed `file`'s time, every new file is later. No wait at all when
// `file` was dated in the past by hand and the file system keeps no birth time.
inline testing::AssertionResult waitForLaterFileTimes(const QString& file) {
    const qint64 dated = orderingTimeMs(file);
    if (dated < 0) {
        return testing::AssertionFailure() << "no time of " << file.toStdString();
    }
    return waitUntil(
        [dated] {
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
            return now.tv_sec * 1000LL + now.tv_nsec / 1000000 > dated;
        },
        "the file clock to pass the time of " + file.toStdString(), std::chrono::seconds(5),
        std::chrono::microseconds(500));
}

// Whether every byte sent on the connected TCP socket `fd` has reached the other end's system
// (nothing unsent or unacknowledged), read by the program there or not.
inline bool peerHasReceived(int fd) {
    int unsent = 0;
    return ::ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent == 0;
}

// Waits until everything sent on `fd` is at the other end, waiting there to be read.
inline testing::AssertionResult waitForPeerToReceive(int fd) {
    return waitUntil([fd] { return peerHasReceived(fd); }, "the peer to receive what was sent",
                     std::chrono::seconds(10), std::chrono::microseconds(100));
}

// Whether the program at the other end of the loopback TCP connection `fd` (IPv4) has read
// every byte sent on it: nothing is left unsent here, and the kernel's socket diagnostics show
// the peer socket's receive queue empty (or that socket gone). On loopback a segment is in the
// peer's queue as it leaves; waiting for its acknowledgement instead would wait out delayed
// ACKs.
inline bool peerHasRead(int fd) {
    int unsent = 0;
    if (::ioctl(fd, SIOCOUTQNSD, &unsent) != 0 || unsent > 0) {
        return false;
    }
    sockaddr_in self{};
    sockaddr_in peer{};
    socklen_t length = sizeof self;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) != 0) {
        return false;
    }
    length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return true;  // no longer connected: nothing more will be read
    }
    struct {
        nlmsghdr head;
        inet_diag_req_v2 request;
    } query{};
    query.head.nlmsg_len = sizeof query;
    query.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.head.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0U;
    query.request.id.idiag_sport = peer.sin_port;  // the peer socket, seen from its side
    query.request.id.idiag_dport = self.sin_port;
    query.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    query.request.id.idiag_dst[0] = self.sin_addr.s_addr;
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0) {
        return false;
    }
    alignas(nlmsghdr) char answer[8192];
    const bool asked = ::send(diag, &query, sizeof query, 0) == sizeof query;
    const ssize_t got = asked ? ::recv(diag, answer, sizeof answer, 0) : -1;
    ::close(diag);
    if (got < static_cast<ssize_t>(sizeof(nlmsghdr))) {
        return false;
    }
    const auto* head = reinterpret_cast<const nlmsghdr*>(answer);
    if (head->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(head));
        return error->error == -ENOENT;  // the peer socket is gone
    }
    return static_cast<const inet_diag_msg*>(NLMSG_DATA(head))->idiag_rqueue == 0;
}

// Waits until the program at the other end of `fd` has read all that was sent on it, so that
// what is sent next reaches it in a read of its own.
inline testing::AssertionResult waitForPeerToRead(int fd) {
    return waitUntil([fd] { return peerHasRead(fd); }, "the peer to read what was sent",
                     std::chrono::seconds(10), std::chrono::microseconds(100));
}
