/*
 * Serves HiSLIP clients: one thread accepts TCP connections and starts a thread for each. Each
 * connection thread reads the first message, then starts a new session (Initialize), attaches to
 * an existing session as its asynchronous channel (AsyncInitialize), or refuses with FatalError.
 * The connection list and the session map are shared under mutex_. Connection threads that have
 * finished are joined by ReapFinished on the next accept, and the rest by Stop. Stop shuts the
 * lock table, every channel and every session before joining, so that blocked threads return.
 */
#include "simulator/hislip_server.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "simulator/log_format.h"

namespace norvanesa::sim {

using hislip::FatalCode;
using hislip::MessageType;

namespace {

// The first message of a connection is Initialize or AsyncInitialize; neither carries
// more than a short sub-address.
constexpr std::uint64_t kInitializePayloadLimit = 256;
// Connections that have not (yet) become part of a session count against this multiple
// of the client limit, so stray connections cannot exhaust the threads.
constexpr std::size_t kConnectionsPerClient = 3;
// Sent to each client in AsyncInitializeResponse through the session settings.
constexpr std::uint16_t kServerVendorId = hislip::VendorId('N', 'V');

// Compares ASCII letters without regard to case and requires equal length, so "HISLIP0" matches
// "hislip0" but "hislip" does not.
bool SameText(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

}  // namespace

HislipServer::HislipServer(Instrument& instrument, HislipServerOptions options)
    : instrument_(instrument), options_(std::move(options)) {}

HislipServer::~HislipServer() {
    Stop();
}

void HislipServer::Log(const std::string& line) const {
    if (options_.log)
        options_.log(line);
}

void HislipServer::Start() {
    // Open can throw here, before any thread exists, which leaves Stop with nothing to do.
    listener_.Open(options_.bindAddress, options_.port);
    port_ = listener_.port();
    // Each Start gets a fresh table, because Stop leaves the old one shut down.
    locks_ = std::make_unique<HislipLockTable>();
    stopping_ = false;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    Log("HiSLIP listening on " + options_.bindAddress + ":" + std::to_string(port_));
}

void HislipServer::Stop() {
    // The joinable check makes a second Stop, or a Stop without a successful Start, return at
    // once.
    if (!acceptThread_.joinable())
        return;
    stopping_ = true;
    listener_.Wake();
    acceptThread_.join();
    // The lock table is shut first, so a session blocked in a lock Request fails instead of
    // holding its thread through the joins below.
    locks_->Shutdown();
    std::vector<std::shared_ptr<HislipSession>> sessions;
    {
        std::lock_guard lock(mutex_);
        // Shutting the channels makes every Read blocked in a connection thread return. The
        // sessions are only collected here and closed after the lock is released.
        for (auto& connection : connections_)
            connection->channel->Shutdown();
        for (auto& [id, session] : sessions_)
            sessions.push_back(session);
    }
    for (auto& session : sessions)
        session->Close();
    // Connection threads take mutex_ only briefly and never wait for each other, so
    // joining them one by one ends.
    std::list<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard lock(mutex_);
        // The joins run without mutex_ held, because a finishing synchronous thread takes mutex_
        // to erase its session; joining under the lock would deadlock.
        connections.swap(connections_);
    }
    for (auto& connection : connections) {
        if (connection->thread.joinable())
            connection->thread.join();
    }
    {
        std::lock_guard lock(mutex_);
        sessions_.clear();
    }
    listener_.Close();
}

std::size_t HislipServer::client_count() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

// Moves connections whose threads have set done into a local list under the lock, then joins them
// outside it. The iterator after each spliced node is saved first.
void HislipServer::ReapFinished() {
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            auto next = std::next(it);
            if ((*it)->done.load())
                finished.splice(finished.end(), connections_, it);
            it = next;
        }
    }
    for (auto& connection : finished)
        connection->thread.join();
}

void HislipServer::AcceptLoop() {
    // Only accepted connections get numbers, starting at 1; these numbers are used only in log
    // tags.
    std::uint64_t accepted = 0;
    while (!stopping_) {
        const int fd = listener_.Accept();
        if (fd < 0)
            break;
        ReapFinished();
        auto connection = std::make_unique<Connection>();
        // The first message is read under the small initialization limit; the session raises the
        // limit once it exists.
        connection->channel = std::make_shared<HislipChannel>(fd, kInitializePayloadLimit);
        std::lock_guard lock(mutex_);
        // With the default 32 clients, the limit is 96 connections. Finished connections were
        // reaped just above, so they no longer count.
        if (connections_.size() >= options_.maxClients * kConnectionsPerClient) {
            Log("connection refused: too many connections");
            // The lock is released and the unreached connection, with its channel, is destroyed as
            // this iteration ends.
            continue;  // the channel closes the socket
        }
        // The reference stays valid after the move because list nodes do not move. Connections are
        // joined only on this thread or after it has ended, so the thread is always assigned
        // before any join.
        Connection& ref = *connection;
        const std::uint64_t number = ++accepted;
        connections_.push_back(std::move(connection));
        ref.thread = std::thread([this, &ref, number] { Serve(ref, number); });
    }
}

// Logs the refusal, sends FatalError and shuts the channel. The result of the send is ignored,
// because the peer may already be gone.
void HislipServer::Refuse(HislipChannel& channel, FatalCode code, const std::string& text,
                          const std::string& tag) {
    Log(tag + "refused: " + text);
    channel.Send(MessageType::FatalError, static_cast<std::uint8_t>(code), 0, text);
    channel.Shutdown();
}

void HislipServer::Serve(Connection& connection, std::uint64_t number) {
    const std::string tag = "[hislip connection " + std::to_string(number) + "] ";
    // A copy of the shared pointer keeps the channel alive even after the session that also holds
    // it is closed.
    auto channel = connection.channel;
    hislip::Message first;
    // Oversized here means a first message whose payload is larger than the 256-byte
    // initialization limit.
    switch (channel->Read(first)) {
        case HislipChannel::Receive::Message:
            if (first.header.Is(MessageType::Initialize)) {
                ServeSynchronous(channel, first, tag);
            } else if (first.header.Is(MessageType::AsyncInitialize)) {
                ServeAsynchronous(channel, first, tag);
            } else {
                Refuse(*channel, FatalCode::InvalidInitialization,
                       hislip::TypeName(first.header.type) +
                           " as the first message of a connection (Initialize or "
                           "AsyncInitialize expected)",
                       tag);
            }
            break;
        case HislipChannel::Receive::Malformed:
            Refuse(
                *channel, FatalCode::PoorlyFormedHeader,
                hislip::HeaderCheckText(channel->failure(), first.header, channel->max_payload()),
                tag);
            break;
        case HislipChannel::Receive::Oversized:
            Refuse(*channel, FatalCode::InvalidInitialization,
                   "a " + hislip::TypeName(first.header.type) + " of " +
                       std::to_string(first.header.payloadLength) +
                       " bytes as the first message of a connection",
                   tag);
            break;
        case HislipChannel::Receive::Closed:
            break;
    }
    // The channel is shut before done is set, so ReapFinished only joins a thread that is about to
    // return.
    channel->Shutdown();
    connection.done = true;
}

void HislipServer::ServeSynchronous(const std::shared_ptr<HislipChannel>& channel,
                                    const hislip::Message& initialize, const std::string& tag) {
    // An empty sub-address selects the served device, just as a matching name does.
    const std::string& subAddress = initialize.payload;
    if (!subAddress.empty() && !SameText(subAddress, options_.subAddress)) {
        Refuse(*channel, FatalCode::InvalidInitialization,
               "no device at sub-address '" + SummarizeBytes(subAddress) +
                   "'; this server offers '" + options_.subAddress + "'",
               tag);
        return;
    }
    // The client's version is in the high half of the parameter; the session runs at the version
    // negotiated with the server's highest.
    const std::uint16_t clientVersion = hislip::HighHalf(initialize.header.parameter);
    HislipSession::Settings settings;
    settings.version = hislip::NegotiateVersion(clientVersion, hislip::kHighestVersion);
    settings.maxMessageSize = options_.maxMessageSize;
    settings.vendorId = kServerVendorId;
    settings.log = options_.log;
    std::shared_ptr<HislipSession> session;
    {
        std::lock_guard lock(mutex_);
        // The count is checked under the same lock as the insertion, so concurrent Initialize
        // messages cannot exceed maxClients.
        if (sessions_.size() >= options_.maxClients) {
            Refuse(*channel, FatalCode::TooManyClients,
                   "this server serves at most " + std::to_string(options_.maxClients) +
                       " clients at once",
                   tag);
            return;
        }
        // Ids still in use are skipped, and the 16-bit counter wraps around.
        while (sessions_.count(nextSessionId_) != 0)
            ++nextSessionId_;
        settings.id = nextSessionId_++;
        session = std::make_shared<HislipSession>(instrument_, *locks_, settings, channel);
        sessions_.emplace(settings.id, session);
    }
    Log(tag + "Initialize: client version " + hislip::VersionText(clientVersion) + ", session " +
        std::to_string(settings.id) + " at version " + hislip::VersionText(settings.version));
    // Synchronized mode preferred (control 0).
    channel->Send(MessageType::InitializeResponse, 0,
                  hislip::InitializeResponseParameter(settings.version, settings.id));
    // If Stop began meanwhile, the session is not run but is still closed and removed from the
    // map.
    if (!stopping_)
        session->RunSynchronous();
    session->Close();
    // The lock is held until return, so the erase cannot race with Stop's clear.
    std::lock_guard lock(mutex_);
    sessions_.erase(settings.id);
}

void HislipServer::ServeAsynchronous(const std::shared_ptr<HislipChannel>& channel,
                                     const hislip::Message& initialize, const std::string& tag) {
    // AsyncInitialize carries the session id in the low half of its parameter.
    const std::uint16_t id = hislip::LowHalf(initialize.header.parameter);
    std::shared_ptr<HislipSession> session;
    {
        std::lock_guard lock(mutex_);
        if (auto it = sessions_.find(id); it != sessions_.end())
            session = it->second;
    }
    // AttachAsync fails for a session that already has its asynchronous channel or is closed.
    if (!session || !session->AttachAsync(channel)) {
        Refuse(*channel, FatalCode::InvalidInitialization,
               "AsyncInitialize names session " + std::to_string(id) +
                   ", which does not exist or has its asynchronous channel already",
               tag);
        return;
    }
    // This connection thread reads the asynchronous channel until either side ends the session.
    session->RunAsynchronous();
}

}  // namespace norvanesa::sim
