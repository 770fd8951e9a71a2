// Plain TCP ping-pong between two processes over loopback: the baseline that
// bench/net_pingpong.py sets next to two engine processes doing the same with one-shot
// messages.
//
//     bench_net_pingpong [message bytes = 1024] [round trips = 20000]
//
// Prints one line: round trips, time, round trips per second and bytes per second (both
// directions counted).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// send and recv on a stream socket may move fewer bytes than asked, so this loops until all size
// bytes are through; any error or a closed peer (0 returned) gives false, and MSG_NOSIGNAL turns a
// send to a closed peer into an error instead of SIGPIPE.
bool transfer_all(int fd, char* buffer, size_t size, bool sending) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = sending ? send(fd, buffer + done, size - done, MSG_NOSIGNAL) : recv(fd, buffer + done, size - done, 0);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Turns off Nagle's algorithm, so each small message leaves at once instead of waiting for the
// previous one to be acknowledged, which would dominate a ping-pong time.
void no_delay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

int main(int argc, char** argv) {
    // A size that is not a number parses as 0 and is rejected by the check below.
    size_t size = argc > 1 ? size_t(std::atol(argv[1])) : 1024;
    long count = argc > 2 ? std::atol(argv[2]) : 20000;
    if (size == 0 || count <= 0) {
        std::fprintf(stderr, "usage: %s [message bytes] [round trips]\n", argv[0]);
        return 2;
    }

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    // A zeroed address leaves the port at 0, so bind takes any free loopback port; getsockname
    // then writes that port back into a, and the parent connects to it.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::perror("listen");
        return 1;
    }

    // The fork comes after listen, so the child inherits a listening socket and the parent's
    // connect is queued in its backlog even if it runs before the child reaches accept.
    pid_t child = fork();
    if (child == 0) {
        // The echoing side.
        int fd = accept(listener, nullptr, nullptr);
        no_delay(fd);
        std::vector<char> buffer(size);
        // The child echoes each message from the same buffer until a receive fails or returns 0,
        // which happens once the parent closes its end after the last round trip.
        while (transfer_all(fd, buffer.data(), size, false) && transfer_all(fd, buffer.data(), size, true)) {
        }
        close(fd);
        _exit(0);
    }
    // Only the parent's copy of the listener is closed here; the child still holds its own.
    close(listener);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        return 1;
    }
    no_delay(fd);
    std::vector<char> buffer(size, 'p');
    // The clock starts only after connect and setup, so only the round trips are timed.
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        if (!transfer_all(fd, buffer.data(), size, true) || !transfer_all(fd, buffer.data(), size, false)) {
            std::fprintf(stderr, "connection lost after %ld round trips\n", i);
            return 1;
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(fd);
    // Waiting reaps the child, which exits once it sees the closed connection.
    waitpid(child, nullptr, 0);
    // Bytes per second counts both directions: with the defaults, 2 × 1024 × 20000 = 40,960,000
    // bytes divided by the measured seconds.
    std::printf("plain TCP: %ld round trips of %zu bytes in %.3f s: %.0f round trips/s, %.0f bytes/s\n", count, size,
                seconds, double(count) / seconds, 2.0 * double(size) * double(count) / seconds);
    return 0;
}
