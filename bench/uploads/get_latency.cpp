// GETs one small file over and over on several keep-alive connections, each on a thread of its
// own, until standard input ends; then prints the count and the 50th, 99th and largest
// latencies in milliseconds. A native client, so that the figures are the server's and not the
// client's own scheduling.
//   get_latency PORT PATH [CONNECTIONS] [PAUSE_MS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic_bool g_stop{false};

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Reads one whole answer (a head with Content-Length, then the body); false on a closed
// connection or an answer other than 200.
bool readAnswer(int fd, std::string& buffer) {
    buffer.clear();
    char chunk[4096];
    size_t headEnd = std::string::npos;
    size_t want = 0;
    for (;;) {
        if (headEnd != std::string::npos && buffer.size() >= want) {
            return buffer.compare(0, 12, "HTTP/1.1 200") == 0;
        }
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
        if (headEnd == std::string::npos &&
            (headEnd = buffer.find("\r\n\r\n")) != std::string::npos) {
            const size_t at = buffer.find("Content-Length:");
            const size_t length =
                at == std::string::npos ? 0 : std::strtoul(buffer.c_str() + at + 15, nullptr, 10);
            want = headEnd + 4 + length;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: get_latency PORT PATH [CONNECTIONS] [PAUSE_MS]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string request =
        std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\n\r\n";
    const int connections = argc > 3 ? std::atoi(argv[3]) : 10;
    const auto pause = std::chrono::milliseconds(argc > 4 ? std::atoi(argv[4]) : 5);

    std::mutex lock;
    std::vector<double> all;
    std::atomic_bool failed{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
        threads.emplace_back([&] {
            const int fd = connectTo(port);
            std::vector<double> mine;
            std::string buffer;
            while (!g_stop) {
                const auto start = Clock::now();
                if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                        static_cast<ssize_t>(request.size()) ||
                    !readAnswer(fd, buffer)) {
                    failed = true;
                    break;
                }
                mine.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                std::this_thread::sleep_for(pause);
            }
            ::close(fd);
            const std::lock_guard<std::mutex> guard(lock);
            all.insert(all.end(), mine.begin(), mine.end());
        });
    }
    char ignored[256];
    while (std::fread(ignored, 1, sizeof ignored, stdin) > 0) {
    }
    g_stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (failed || all.empty()) {
        std::fprintf(stderr, "get_latency: a GET failed\n");
        return 1;
    }
    std::sort(all.begin(), all.end());
    const auto at = [&](double share) {
        return all[std::min(all.size() - 1,
                            static_cast<size_t>(share * static_cast<double>(all.size())))];
    };
    std::printf("%zu %.2f %.2f %.2f\n", all.size(), at(0.5), at(0.99), all.back());
    return 0;
}
