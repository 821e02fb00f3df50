#include "simulator/socket_server.h"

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
#include <vector>

#include "simulator/log_format.h"
#include "simulator/session.h"

namespace norvanesa::sim {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

std::system_error SystemError(const char* what) {
    return std::system_error(errno, std::generic_category(), what);
}

// Sends everything; false when the peer is gone.
bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

SocketServer::SocketServer(Instrument& instrument, SocketServerOptions options)
    : instrument_(instrument), options_(std::move(options)) {}

SocketServer::~SocketServer() {
    Stop();
}

void SocketServer::Log(const std::string& line) const {
    if (options_.log)
        options_.log(line);
}

void SocketServer::Start() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    if (::inet_pton(AF_INET, options_.bindAddress.c_str(), &address.sin_addr) != 1)
        throw std::invalid_argument("not an IPv4 address: '" + options_.bindAddress + "'");
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        throw SystemError("socket");
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        auto error = SystemError("bind");
        ::close(listenFd_);
        listenFd_ = -1;
        throw error;
    }
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        auto error = SystemError("eventfd");
        ::close(listenFd_);
        listenFd_ = -1;
        throw error;
    }
    stopping_ = false;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    Log("listening on " + options_.bindAddress + ":" + std::to_string(port_));
}

void SocketServer::Stop() {
    if (!acceptThread_.joinable())
        return;
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    acceptThread_.join();
    {
        std::lock_guard lock(clientsMutex_);
        for (auto& client : clients_) {
            ::shutdown(client->fd, SHUT_RDWR);
            // Cancels a reply held back by an injected delay, so the thread ends now.
            std::lock_guard sessionLock(client->sessionMutex);
            if (client->session != nullptr)
                client->session->DeviceClear();
        }
    }
    // Client threads never take clientsMutex_, so joining under it is safe.
    std::lock_guard lock(clientsMutex_);
    for (auto& client : clients_) {
        if (client->thread.joinable())
            client->thread.join();
        ::close(client->fd);
    }
    clients_.clear();
    ::close(listenFd_);
    ::close(wakeFd_);
    listenFd_ = -1;
    wakeFd_ = -1;
}

std::size_t SocketServer::client_count() const {
    std::lock_guard lock(clientsMutex_);
    std::size_t n = 0;
    for (const auto& client : clients_)
        n += client->done.load() ? 0 : 1;
    return n;
}

void SocketServer::ReapFinished() {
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

void SocketServer::AcceptLoop() {
    std::uint64_t accepted = 0;
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    while (!stopping_) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents != 0 || stopping_)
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
        ref.thread = std::thread([this, &ref, number] { Serve(ref, number); });
    }
}

void SocketServer::Serve(Client& client, std::uint64_t number) {
    const std::string tag = "[client " + std::to_string(number) + "] ";
    Log(tag + "connected");
    {
        Session session(instrument_, ResponseDelivery::Stream);
        if (options_.log) {
            session.SetTraceHandler([this, &tag](char direction, std::string_view bytes) {
                Log(tag + (direction == '<' ? "<- " : "-> ") + SummarizeBytes(bytes));
            });
        }
        // Each response leaves as soon as it is complete, in as few send calls as the
        // kernel allows; a peer that has gone makes the rest of its input moot.
        bool peerGone = false;
        session.SetResponseSink([&](std::string_view bytes) {
            if (!peerGone && !SendAll(client.fd, bytes.data(), bytes.size()))
                peerGone = true;
        });
        {
            std::lock_guard lock(client.sessionMutex);
            client.session = &session;
        }
        std::vector<char> buffer(kReadChunk);
        while (!peerGone && !stopping_) {
            const ssize_t n = ::recv(client.fd, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            session.Write(std::string_view(buffer.data(), static_cast<std::size_t>(n)), false);
            if (session.disconnect_requested()) {
                Log(tag + "dropping the connection (fault)");
                break;
            }
        }
        ::shutdown(client.fd, SHUT_RDWR);
        std::lock_guard lock(client.sessionMutex);
        client.session = nullptr;
    }
    Log(tag + "disconnected");
    client.done = true;
}

}  // namespace norvanesa::sim
