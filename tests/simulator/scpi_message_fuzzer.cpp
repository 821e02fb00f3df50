// Fuzz target: arbitrary bytes as a client's input to a session, split into two writes at
// a point taken from the data, then every response read back. Exercises the framer, the
// parser, parameter conversions, the command handlers and the output queue.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "simulator/instrument.h"
#include "simulator/session.h"

namespace {

// One instrument per family, built once and powered on again before every input, so every
// run starts from the same state without paying for the construction each time.
norvanesa::sim::Instrument& InstrumentFor(std::uint8_t selector) {
    using norvanesa::sim::Instrument;
    static const char* const kModels[] = {"KV700A", "TM310B", "MQ610A", "DZ100A"};
    static std::unique_ptr<Instrument> instruments[4];
    auto& slot = instruments[selector % 4];
    if (!slot) {
        norvanesa::sim::InstrumentConfig config;
        config.model = kModels[selector % 4];
        config.maxDiagnosticBlock = 4096;  // keep every input cheap
        slot = std::make_unique<Instrument>(config);
    }
    slot->PowerOn();
    return *slot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    auto& instrument = InstrumentFor(data[0]);
    const bool stream = (data[0] & 4) != 0;
    norvanesa::sim::Session session(instrument, stream ? norvanesa::sim::ResponseDelivery::Stream
                                                       : norvanesa::sim::ResponseDelivery::OnRead);
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t split = input.empty() ? 0 : data[0] % (input.size() + 1);
    session.Write(input.substr(0, split), false);
    session.Write(input.substr(split), (data[0] & 8) != 0);
    char buffer[512];
    for (int i = 0; i < 64 && session.HasOutput(); ++i)
        session.Read(buffer, sizeof buffer);
    session.TakeOutput();
    session.ReadStatusByte();
    session.DeviceClear();
    return 0;
}
