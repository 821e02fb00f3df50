/*
 * Serves SCPI over raw TCP. TcpService accepts each connection and calls Serve for it, and Serve
 * runs one Session on the shared Instrument. Serve feeds the Session the bytes it receives and
 * sends each response as soon as the Session hands it over. The sessions_ map, guarded by
 * sessionsMutex_, lets Stop reach every live session to device-clear it. The atomic stopping_ flag
 * ends each receive loop at its next check.
 */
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
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE. A
        // partial send advances data and loops until every byte has gone.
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

// service_ is built from options_, so options_ must be declared before service_, as it is in the
// class. The handler passes the connection fd and number to Serve and ignores the middle int
// argument.
SocketServer::SocketServer(Instrument& instrument, SocketServerOptions options)
    : instrument_(instrument),
      options_(std::move(options)),
      service_(
          TcpService::Options{"", options_.bindAddress, options_.port, options_.maxClients},
          [this](int fd, int, std::uint64_t number) { Serve(fd, number); }, options_.log) {}

SocketServer::~SocketServer() {
    Stop();
}

void SocketServer::Log(const std::string& line) const {
    if (options_.log)
        options_.log(line);
}

void SocketServer::Start() {
    // Cleared before starting, so the receive loops of a server that was stopped and started again
    // do not end at once.
    stopping_ = false;
    service_.Start();
}

void SocketServer::Stop() {
    // Set before stopping the service, so every receive loop leaves at its next check instead of
    // waiting for more input.
    stopping_ = true;
    service_.Stop([this] {
        // Cancels a reply held back by an injected delay, so the thread ends now.
        std::lock_guard lock(sessionsMutex_);
        for (auto& [number, session] : sessions_)
            session->DeviceClear();
    });
}

void SocketServer::Serve(int fd, std::uint64_t number) {
    // Declared outside the inner block, so it outlives the Session whose trace handler holds it by
    // reference.
    const std::string tag = "[client " + std::to_string(number) + "] ";
    Log(tag + "connected");
    {
        // The Session lives only in this block. It is removed from sessions_ before it is
        // destroyed, so Stop never touches a dangling pointer.
        Session session(instrument_, ResponseDelivery::Stream);
        if (options_.log) {
            session.SetTraceHandler([this, &tag](char direction, std::string_view bytes) {
                Log(tag + (direction == '<' ? "<- " : "-> ") + SummarizeBytes(bytes));
            });
        }
        // Each response leaves as soon as it is complete, in as few send calls as the
        // kernel allows; a peer that has gone makes the rest of its input moot.
        bool peerGone = false;
        // After the first failed send, later responses are discarded, and the receive loop stops
        // at its next check.
        session.SetResponseSink([&](std::string_view bytes) {
            if (!peerGone && !SendAll(fd, bytes.data(), bytes.size()))
                peerGone = true;
        });
        {
            std::lock_guard lock(sessionsMutex_);
            sessions_.emplace(number, &session);
        }
        std::vector<char> buffer(kReadChunk);
        while (!peerGone && !stopping_) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means the peer closed the connection in order, and a negative value is any
            // error other than EINTR; either one ends this client.
            if (n <= 0)
                break;
            session.Write(std::string_view(buffer.data(), static_cast<std::size_t>(n)), false);
            if (session.disconnect_requested()) {
                Log(tag + "dropping the connection (fault)");
                break;
            }
        }
        ::shutdown(fd, SHUT_RDWR);
        // Erased under the lock so that a concurrent Stop either sees this session still alive or
        // does not see it at all.
        std::lock_guard lock(sessionsMutex_);
        sessions_.erase(number);
    }
    Log(tag + "disconnected");
}

}  // namespace norvanesa::sim
