// MemoryTransport: a transport over bytes already received, with END after the last one.
// Formatted I/O reads blocks from a reply it holds (or one read whole from another
// library's session) with it, through the same code as from the wire.
#pragma once

#include <string>

#include "platform/visa/transport.h"

namespace norvanesa::visa {

class MemoryTransport final : public Transport {
public:
    explicit MemoryTransport(std::string bytes) : bytes_(std::move(bytes)) {}

    TransportCapabilities Capabilities() const override { return {true, false, false}; }
    // Writes go nowhere.
    Status Write(std::span<const std::byte> data, bool end, const Deadline& deadline) override;
    // kErrorIo once the bytes are used up.
    Status Read(std::span<std::byte> buffer, const ReadOptions& options,
                ReadResult& result) override;
    Status Clear(const Deadline& deadline) override;
    Status ReadStatusByte(std::uint8_t& statusByte, const Deadline& deadline) override;

private:
    std::string bytes_;
    std::size_t pos_ = 0;
};

}  // namespace norvanesa::visa
