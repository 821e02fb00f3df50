#include "simulator/tcp_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace norvanesa::sim {

int BindIpv4(int type, const std::string& address, std::uint16_t port, std::uint16_t& boundPort) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1)
        throw std::invalid_argument("not an IPv4 address: '" + address + "'");
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "socket");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 16) != 0)) {
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(),
                                "bind " + address + ":" + std::to_string(port));
    }
    socklen_t length = sizeof sin;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &length);
    boundPort = ntohs(sin.sin_port);
    return fd;
}

TcpService::TcpService(Options options, Handler handler, LogSink log)
    : options_(std::move(options)), handler_(std::move(handler)), log_(std::move(log)) {}

TcpService::~TcpService() {
    Stop();
}

void TcpService::Log(const std::string& line) const {
    if (log_)
        log_(options_.name + ": " + line);
}

void TcpService::Start() {
    listenFd_ = BindIpv4(SOCK_STREAM, options_.bindAddress, options_.port, port_);
    cancelFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (cancelFd_ < 0) {
        const int error = errno;
        ::close(listenFd_);
        listenFd_ = -1;
        throw std::system_error(error, std::generic_category(), "eventfd");
    }
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    Log("listening on " + options_.bindAddress + ":" + std::to_string(port_));
}

void TcpService::Stop() {
    if (!acceptThread_.joinable())
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(cancelFd_, &one, sizeof one);
    acceptThread_.join();
    std::lock_guard lock(clientsMutex_);
    for (auto& client : clients_)
        ::shutdown(client->fd, SHUT_RDWR);
    // Handlers never take clientsMutex_, so joining under it is safe.
    for (auto& client : clients_) {
        client->thread.join();
        ::close(client->fd);
    }
    clients_.clear();
    ::close(listenFd_);
    ::close(cancelFd_);
    listenFd_ = cancelFd_ = -1;
}

std::size_t TcpService::client_count() const {
    std::lock_guard lock(clientsMutex_);
    std::size_t n = 0;
    for (const auto& client : clients_)
        n += client->done.load() ? 0 : 1;
    return n;
}

void TcpService::ReapFinished() {
    std::lock_guard lock(clientsMutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
        if ((*it)->done.load()) {
            (*it)->thread.join();
            ::close((*it)->fd);
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

void TcpService::AcceptLoop() {
    std::uint64_t accepted = 0;
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {cancelFd_, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents != 0)
            break;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ReapFinished();
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(clientsMutex_);
        if (clients_.size() >= options_.maxClients) {
            ::close(fd);
            Log("connection refused: too many clients");
            continue;
        }
        auto client = std::make_unique<Client>();
        client->fd = fd;
        Client& ref = *client;
        const std::uint64_t number = ++accepted;
        clients_.push_back(std::move(client));
        ref.thread = std::thread([this, &ref, number] {
            handler_(ref.fd, cancelFd_, number);
            // The peer learns at once that the connection is over; the descriptor itself is
            // closed when the thread is reaped.
            ::shutdown(ref.fd, SHUT_RDWR);
            ref.done = true;
        });
    }
}

}  // namespace norvanesa::sim
