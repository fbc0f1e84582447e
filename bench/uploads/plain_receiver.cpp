// The least an HTTP server can do with an upload: read the head, answer "100 Continue" when the
// client waits for it, receive Content-Length bytes in 256 KiB reads and write them to a file,
// answer 200. No parsing beyond that, no checks, one connection at a time. The upload
// benchmark measures the program's binary upload against it, to tell what the program costs
// from what the machine's loopback and disk cost.
//   plain_receiver PORT FILE     (prints "ready" when it listens; runs until killed)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool sendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The value of header `name` in `head`, or an empty text.
std::string headerValue(const std::string& head, const char* name) {
    const size_t length = std::strlen(name);
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        if (::strncasecmp(head.c_str() + at + 2, name, length) == 0 &&
            head[at + 2 + length] == ':') {
            const size_t start = head.find_first_not_of(' ', at + 3 + length);
            return head.substr(start, head.find("\r\n", start) - start);
        }
    }
    return {};
}

void receive(int client, const char* fileName) {
    std::vector<char> buffer(256 * 1024);
    std::string head;
    size_t end = std::string::npos;
    while (end == std::string::npos) {
        const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            return;
        }
        head.append(buffer.data(), static_cast<size_t>(n));
        end = head.find("\r\n\r\n");
    }
    const long long length = std::atoll(headerValue(head, "Content-Length").c_str());
    if (::strcasecmp(headerValue(head, "Expect").c_str(), "100-continue") == 0 &&
        !sendAll(client, "HTTP/1.1 100 Continue\r\n\r\n")) {
        return;
    }
    const int file = ::open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) {
        std::perror(fileName);
        std::exit(1);
    }
    long long received = static_cast<long long>(head.size() - end - 4);
    bool written = ::write(file, head.data() + end + 4, static_cast<size_t>(received)) == received;
    while (written && received < length) {
        const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            break;
        }
        written = ::write(file, buffer.data(), static_cast<size_t>(n)) == n;
        received += n;
    }
    ::close(file);
    if (written && received == length) {
        sendAll(client, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nsaved");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: plain_receiver PORT FILE\n");
        return 2;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        receive(client, argv[2]);
        ::close(client);
    }
}
