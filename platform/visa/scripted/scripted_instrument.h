// ScriptedInstrument: the implementation of ScriptController, shared by every session
// opened on the same "NVSCRIPT::<name>" resource; ScriptedTransport is one session's view
// of it. Tests only: the prefix is unknown until EnableScriptedTransport registers it.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/visa/scripted/script_controller.h"
#include "platform/visa/transport.h"
#include "platform/visa/transport_registry.h"

namespace norvanesa::visa {

class ScriptedTransport;

class ScriptedInstrument final : public ScriptController {
public:
    void QueueReply(std::string_view bytes, bool end = true) override;
    void QueueReadTimeout() override;
    void QueueReadFailure(HRESULT code, std::string_view description) override;
    void SetAnswer(std::string_view command, std::string_view reply) override;
    void FailNext(ScriptedOperation operation, HRESULT code, std::string_view description) override;
    void SetStatusByte(std::uint8_t statusByte) override;
    void RaiseServiceRequest(std::uint8_t statusByte) override;
    void SetRemoteControlSupported(bool supported) override;
    std::vector<ScriptedWrite> Writes() const override;
    std::vector<std::string> Commands() const override;
    std::vector<ScriptedEvent> Log() const override;
    int OpenSessions() const override;
    int ServiceRequestListeners() const override;
    void Reset() override;

private:
    friend class ScriptedTransport;

    struct ReadEntry {
        enum class Kind { Reply, Timeout, Failure } kind = Kind::Reply;
        std::string bytes;
        bool end = true;
        Status failure;
    };

    // Returns the pending failure for `operation` (and clears it), or success.
    Status TakeFailure(ScriptedOperation operation);

    mutable std::mutex mutex_;
    std::deque<ReadEntry> queue_;
    std::map<std::string, std::string> answers_;
    std::map<ScriptedOperation, Status> failures_;
    std::uint8_t statusByte_ = 0;
    bool remoteControlSupported_ = true;
    std::vector<ScriptedEvent> log_;
    std::vector<ScriptedWrite> writes_;
    std::vector<std::string> commands_;
    std::string partial_;
    int openSessions_ = 0;

    // Held while a sink is called, so that a sink removed is never in use afterwards.
    mutable std::mutex sinkMutex_;
    std::set<ServiceRequestSink*> sinks_;
};

class ScriptedTransport final : public Transport {
public:
    explicit ScriptedTransport(std::shared_ptr<ScriptedInstrument> instrument);
    ~ScriptedTransport() override;

    TransportCapabilities Capabilities() const override { return {true, true, true}; }
    Status Write(std::span<const std::byte> data, bool end, const Deadline& deadline) override;
    Status Read(std::span<std::byte> buffer, const ReadOptions& options,
                ReadResult& result) override;
    Status Clear(const Deadline& deadline) override;
    Status ReadStatusByte(std::uint8_t& statusByte, const Deadline& deadline) override;
    Status AssertTrigger(const Deadline& deadline) override;
    Status ControlRemote(RemoteMode mode, const Deadline& deadline) override;
    Status EnableServiceRequests(ServiceRequestSink* sink) override;

private:
    std::shared_ptr<ScriptedInstrument> instrument_;
    std::string reply_;  // the reply being read
    std::size_t replyPos_ = 0;
    bool replyEnd_ = true;
    ServiceRequestSink* sink_ = nullptr;
};

// The named scripted instruments of this module.
class ScriptedInstruments {
public:
    static ScriptedInstruments& Global();
    // The instrument called `name`, created when absent.
    std::shared_ptr<ScriptedInstrument> Get(const std::string& name);
    // The instrument called `name`, or null.
    std::shared_ptr<ScriptedInstrument> Find(const std::string& name) const;
    void Remove(const std::string& name);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<ScriptedInstrument>> instruments_;
};

// Makes "NVSCRIPT::<name>[::INSTR]" open the named scripted instrument (which must exist).
void EnableScriptedTransport(TransportRegistry& registry);

}  // namespace norvanesa::visa
