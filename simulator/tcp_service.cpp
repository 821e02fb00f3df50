/*
 * Runs a TcpListener on its own accept thread and starts one thread per accepted connection,
 * keeping each in a list guarded by clientsMutex_. A finished handler shuts its socket down and
 * sets done. The accept loop reaps such clients (join, then close) before admitting a new one.
 * Stop reaps the rest after waking the listener and shutting every socket down. Stop only does
 * work once Start has run.
 */
#include "simulator/tcp_service.h"

#include <sys/socket.h>
#include <unistd.h>

namespace norvanesa::sim {

TcpService::TcpService(Options options, Handler handler, LogSink log)
    : options_(std::move(options)), handler_(std::move(handler)), log_(std::move(log)) {}

TcpService::~TcpService() {
    Stop();
}

void TcpService::Log(const std::string& line) const {
    if (log_)
        log_(options_.name.empty() ? line : options_.name + ": " + line);
}

void TcpService::Start() {
    listener_.Open(options_.bindAddress, options_.port);
    port_ = listener_.port();
    // The listener is open before the thread starts, so AcceptLoop never polls closed descriptors.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    Log("listening on " + options_.bindAddress + ":" + std::to_string(port_));
}

void TcpService::Stop(const std::function<void()>& beforeJoin) {
    // Without a running accept thread there is nothing to stop, so repeated calls and a Stop
    // before Start do nothing.
    if (!acceptThread_.joinable())
        return;
    listener_.Wake();
    // Joining the accept thread first means no client is added while the list is walked below.
    acceptThread_.join();
    std::lock_guard lock(clientsMutex_);
    for (auto& client : clients_)
        ::shutdown(client->fd, SHUT_RDWR);
    if (beforeJoin)
        beforeJoin();
    // Handlers never take clientsMutex_, so joining under it is safe.
    for (auto& client : clients_) {
        client->thread.join();
        ::close(client->fd);
    }
    clients_.clear();
    listener_.Close();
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
    const int cancelFd = listener_.wake_fd();
    for (;;) {
        const int fd = listener_.Accept();
        if (fd < 0)
            break;
        // Reaping before the limit check lets finished connections free their slots.
        ReapFinished();
        std::lock_guard lock(clientsMutex_);
        if (clients_.size() >= options_.maxClients) {
            ::close(fd);
            Log("connection refused: too many clients");
            continue;
        }
        auto client = std::make_unique<Client>();
        client->fd = fd;
        // The reference stays valid because each Client lives on the heap and is erased only after
        // its thread is joined.
        Client& ref = *client;
        const std::uint64_t number = ++accepted;
        clients_.push_back(std::move(client));
        ref.thread = std::thread([this, &ref, cancelFd, number] {
            handler_(ref.fd, cancelFd, number);
            // The peer learns at once that the connection is over; the descriptor itself is
            // closed when the thread is reaped.
            ::shutdown(ref.fd, SHUT_RDWR);
            // done is set last, so a reaper never closes the descriptor while the handler still
            // uses it.
            ref.done = true;
        });
    }
}

}  // namespace norvanesa::sim
