// The IEEE 488.2 common commands of the instrument.
#include <string>

#include "simulator/command_context.h"
#include "simulator/instrument.h"
#include "simulator/response_format.h"
#include "simulator/scpi_error.h"

namespace norvanesa::sim {

namespace {

// Integer(0, 0, kStateRegisters - 1) in *SAV and *RCL rejects any slot outside 0..99 with -222.
constexpr int kStateRegisters = 100;  // *SAV / *RCL 0..99
constexpr std::string_view kManufacturer = "Norvane Technologies";

void NoParameters(CommandContext& ctx) {
    ctx.args().ExpectCount(0, 0);
}

}  // namespace

void Instrument::RegisterCommonCommands() {
    // Appends four comma-separated fields straight into the response: manufacturer, model, serial
    // and firmware.
    tree_.Add("*IDN", nullptr, [this](CommandContext& ctx) {
        NoParameters(ctx);
        std::string& out = ctx.BeginResponse();
        out += kManufacturer;
        out += ',';
        out += model_.model;
        out += ',';
        out += config_.serial;
        out += ',';
        out += config_.firmware;
    });
    tree_.Add(
        "*RST",
        [this](CommandContext& ctx) {
            NoParameters(ctx);
            ResetLocked();
        },
        nullptr);
    tree_.Add(
        "*CLS",
        [](CommandContext& ctx) {
            NoParameters(ctx);
            ctx.status().Clear();
        },
        nullptr);
    tree_.Add(
        "*ESE",
        [](CommandContext& ctx) {
            ctx.args().ExpectCount(1, 1);
            // Integer limits the value to 0..255 before the cast, so the byte cannot wrap.
            ctx.status().SetEventEnable(static_cast<std::uint8_t>(ctx.args().Integer(0, 0, 255)));
        },
        [](CommandContext& ctx) {
            NoParameters(ctx);
            ctx.Respond(FormatInteger(ctx.status().event_enable()));
        });
    tree_.Add("*ESR", nullptr, [](CommandContext& ctx) {
        NoParameters(ctx);
        ctx.Respond(FormatInteger(ctx.status().TakeEventStatus()));
    });
    tree_.Add(
        "*SRE",
        [](CommandContext& ctx) {
            ctx.args().ExpectCount(1, 1);
            ctx.status().SetRequestEnable(static_cast<std::uint8_t>(ctx.args().Integer(0, 0, 255)));
        },
        [](CommandContext& ctx) {
            NoParameters(ctx);
            ctx.Respond(FormatInteger(ctx.status().request_enable()));
        });
    tree_.Add("*STB", nullptr, [](CommandContext& ctx) {
        NoParameters(ctx);
        // MAV is added before the enable mask is applied, so an enabled MAV by itself is enough to
        // set the request-service bit.
        std::uint8_t value = ctx.status().SummaryBits();
        if (ctx.output_pending())
            value |= stb::kMessageAvailable;
        // *STB? reports the master summary status in bit 6; it does not clear anything.
        if ((value & ctx.status().request_enable()) != 0)
            value |= stb::kRequestService;
        ctx.Respond(FormatInteger(value));
    });
    tree_.Add(
        "*OPC",
        [](CommandContext& ctx) {
            NoParameters(ctx);
            // Every operation of the simulator completes before the next command runs.
            ctx.status().SetEventBits(esr::kOperationComplete);
        },
        [](CommandContext& ctx) {
            NoParameters(ctx);
            // The query can answer 1 at once for the same reason the command form sets the bit
            // immediately.
            ctx.Respond("1");
        });
    // Both commands only reject parameters and do nothing else.
    tree_.Add("*WAI", NoParameters, nullptr);
    tree_.Add("*TRG", NoParameters, nullptr);
    tree_.Add("*TST", nullptr, [this](CommandContext& ctx) {
        NoParameters(ctx);
        // A non-zero configured result queues the self-test error and is also returned as the
        // answer, so the query and the error queue agree.
        if (config_.selfTestResult != 0)
            ctx.status().AddError(err::kSelfTestFailed);
        ctx.Respond(FormatInteger(config_.selfTestResult));
    });
    tree_.Add(
        "*SAV",
        [this](CommandContext& ctx) {
            ctx.args().ExpectCount(1, 1);
            const auto slot = ctx.args().Integer(0, 0, kStateRegisters - 1);
            // Overwrites any earlier content of the slot. The stored learn string is replayed as
            // commands by *RCL.
            savedStates_[static_cast<int>(slot)] = LearnLocked();
        },
        nullptr);
    tree_.Add(
        "*RCL",
        [this](CommandContext& ctx) {
            ctx.args().ExpectCount(1, 1);
            const auto slot = ctx.args().Integer(0, 0, kStateRegisters - 1);
            const auto it = savedStates_.find(static_cast<int>(slot));
            // A slot that was never saved gives -224 with a detail text.
            if (it == savedStates_.end())
                throw ScpiException(err::kIllegalParameterValue, "state register is empty");
            // Copied first so the text being executed stays intact if the nested commands change
            // savedStates_.
            const std::string state = it->second;
            ExecuteNestedLocked(state);
        },
        nullptr);
    // The learn string is a program message that restores the settings when written back.
    // TLM models deliver it as a definite-length block, KVR models as plain bytes; both end
    // it with a line feed so that writing it back unchanged completes the message.
    if (model_.family == Family::TLM) {
        tree_.Add("*LRN", nullptr, [this](CommandContext& ctx) {
            NoParameters(ctx);
            // The line feed is appended before the header is written, so the block length counts
            // it.
            const std::string learn = LearnLocked() + "\n";
            std::string& out = ctx.BeginResponse();
            AppendBlockHeader(out, learn.size());
            out += learn;
        });
    } else if (model_.family == Family::KVR) {
        tree_.Add("*LRN", nullptr, [this](CommandContext& ctx) {
            NoParameters(ctx);
            ctx.Respond(LearnLocked());
        });
    }
}

}  // namespace norvanesa::sim
