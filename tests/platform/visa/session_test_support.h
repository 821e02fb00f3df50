// Helpers shared by the session tests: opening a session by resource name and a block
// sink that keeps the data in a vector and remembers what it was asked to allocate.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/visa/message_session.h"
#include "platform/visa/session_opener.h"

namespace norvanesa::visa::testing {

inline std::unique_ptr<MessageSession> OpenOrFail(std::string_view resource,
                                                  std::string_view options = {}) {
    std::unique_ptr<MessageSession> session;
    Status status =
        OpenMessageSession(TransportRegistry::Global(), resource, 2000, options, session);
    EXPECT_TRUE(status.ok()) << resource << ": " << status.description();
    return session;
}

inline std::span<const std::byte> Bytes(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

// Writes `text` as one message with END.
inline Status Send(MessageSession& session, std::string_view text) {
    return session.WriteWithEnd(Bytes(text), true);
}

inline std::string ReadText(MessageSession& session, std::size_t maxCount = 1000) {
    std::string out;
    ReadEnd reason;
    Status status = session.Read(maxCount, out, reason);
    EXPECT_TRUE(status.ok()) << status.description();
    return out;
}

class VectorSink final : public BlockSink {
public:
    std::span<std::byte> Allocate(std::size_t bytes) override {
        allocations.push_back(bytes);
        data.assign(bytes, std::byte{0});
        return data;
    }
    std::string Text() const {
        return std::string(reinterpret_cast<const char*>(data.data()), data.size());
    }
    std::vector<std::byte> data;
    std::vector<std::size_t> allocations;
};

}  // namespace norvanesa::visa::testing
