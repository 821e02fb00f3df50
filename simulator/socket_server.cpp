#include "simulator/socket_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "simulator/log_format.h"
#include "simulator/session.h"

namespace norvanesa::sim {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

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
    listener_.Open(options_.bindAddress, options_.port);
    port_ = listener_.port();
    stopping_ = false;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    Log("listening on " + options_.bindAddress + ":" + std::to_string(port_));
}

void SocketServer::Stop() {
    if (!acceptThread_.joinable())
        return;
    stopping_ = true;
    listener_.Wake();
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
    listener_.Close();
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
    while (!stopping_) {
        const int fd = listener_.Accept();
        if (fd < 0)
            break;
        ReapFinished();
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
