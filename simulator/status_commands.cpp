/*
 * Builds the SCPI command tree entries for the status subsystem: STATus:PRESet, five commands for
 * each OPERation and QUEStionable register path, and the SYSTem error-queue and version queries.
 * Each entry takes a set handler and a query handler, with nullptr where that form does not exist.
 * Every handler first checks its parameter count, then reads or changes the StatusSystem reached
 * through the context. Register changes and summary propagation therefore all happen in
 * StatusSystem. The register list is a table walked once per registration, which keeps each path
 * text next to its register id.
 */
#include "simulator/status_commands.h"

#include <string>

#include "simulator/command_context.h"
#include "simulator/command_tree.h"
#include "simulator/error_queue.h"
#include "simulator/response_format.h"
#include "simulator/status_system.h"

namespace norvanesa::sim {

namespace {

// Pairs a register id with the SCPI path prefix that its five commands are built from.
struct RegisterPath {
    StatusRegisterId id;
    std::string_view pattern;
};

// RegisterStatusCommands appends [:EVENt], :CONDition, :ENABle, :PTRansition and :NTRansition to
// each pattern.
constexpr RegisterPath kRegisters[] = {
    {StatusRegisterId::Operation, ":STATus:OPERation"},
    {StatusRegisterId::Questionable, ":STATus:QUEStionable"},
    {StatusRegisterId::QuesCalibration, ":STATus:QUEStionable:CALibration"},
    {StatusRegisterId::QuesFrequency, ":STATus:QUEStionable:FREQuency"},
    {StatusRegisterId::QuesIntegrity, ":STATus:QUEStionable:INTegrity"},
    {StatusRegisterId::QuesIntegritySignal, ":STATus:QUEStionable:INTegrity:SIGNal"},
    {StatusRegisterId::QuesPower, ":STATus:QUEStionable:POWer"},
    {StatusRegisterId::QuesTemperature, ":STATus:QUEStionable:TEMPerature"},
};

// Requires exactly one integer in 0..65535. StatusRegister's mask drops bit 15 later, so a value
// of 65535 ends up stored as 32767.
std::uint16_t RegisterValue(CommandContext& ctx) {
    ctx.args().ExpectCount(1, 1);
    // 16-bit values are accepted; bit 15 of a SCPI register is always 0.
    return static_cast<std::uint16_t>(ctx.args().Integer(0, 0, 65535));
}

// Used by every query and by PRESet, so any parameter fails the ExpectCount(0, 0) check.
void NoParameters(CommandContext& ctx) {
    ctx.args().ExpectCount(0, 0);
}

}  // namespace

void RegisterStatusCommands(CommandTree& tree, Family family) {
    tree.Add(
        ":STATus:PRESet",
        [](CommandContext& ctx) {
            NoParameters(ctx);
            ctx.status().Preset();
        },
        nullptr);
    // The TLM family gets no QUES:TEMP commands, so those paths stay unknown to its tree.
    for (const auto& r : kRegisters) {
        if (r.id == StatusRegisterId::QuesTemperature && family == Family::TLM)
            continue;
        // The id is captured by value in each lambda. base is a std::string because the suffixes
        // are concatenated onto it.
        const auto id = r.id;
        const std::string base(r.pattern);
        tree.Add(base + "[:EVENt]", nullptr, [id](CommandContext& ctx) {
            NoParameters(ctx);
            // Reading the event register clears it, and StatusSystem::TakeEvent then propagates,
            // so the parent's summary bit can drop after this query.
            ctx.Respond(FormatInteger(ctx.status().TakeEvent(id)));
        });
        tree.Add(base + ":CONDition", nullptr, [id](CommandContext& ctx) {
            NoParameters(ctx);
            ctx.Respond(FormatInteger(ctx.status().reg(id).condition()));
        });
        // StatusSystem::SetEnable re-propagates summaries at once. The two filter setters below
        // only affect transitions that happen later.
        tree.Add(
            base + ":ENABle",
            [id](CommandContext& ctx) { ctx.status().SetEnable(id, RegisterValue(ctx)); },
            [id](CommandContext& ctx) {
                NoParameters(ctx);
                ctx.Respond(FormatInteger(ctx.status().reg(id).enable()));
            });
        tree.Add(
            base + ":PTRansition",
            [id](CommandContext& ctx) { ctx.status().SetPositiveFilter(id, RegisterValue(ctx)); },
            [id](CommandContext& ctx) {
                NoParameters(ctx);
                ctx.Respond(FormatInteger(ctx.status().reg(id).positive_filter()));
            });
        tree.Add(
            base + ":NTRansition",
            [id](CommandContext& ctx) { ctx.status().SetNegativeFilter(id, RegisterValue(ctx)); },
            [id](CommandContext& ctx) {
                NoParameters(ctx);
                ctx.Respond(FormatInteger(ctx.status().reg(id).negative_filter()));
            });
    }
    // Each query removes one entry from the queue.
    tree.Add(":SYSTem:ERRor[:NEXT]", nullptr, [](CommandContext& ctx) {
        NoParameters(ctx);
        ctx.Respond(ErrorQueue::Format(ctx.status().errors().Pop()));
    });
    tree.Add(":SYSTem:ERRor:COUNt", nullptr, [](CommandContext& ctx) {
        NoParameters(ctx);
        ctx.Respond(FormatInteger(static_cast<std::int64_t>(ctx.status().errors().size())));
    });
    tree.Add(":SYSTem:ERRor:ALL", nullptr, [](CommandContext& ctx) {
        NoParameters(ctx);
        // Joins the queued entries with commas. The do-while writes at least one Pop result, so
        // the response is never empty, even when the queue is.
        std::string& out = ctx.BeginResponse();
        bool first = true;
        do {
            if (!first)
                out += ',';
            first = false;
            out += ErrorQueue::Format(ctx.status().errors().Pop());
        } while (!ctx.status().errors().empty());
    });
    // Reports a fixed SCPI version string.
    tree.Add(":SYSTem:VERSion", nullptr, [](CommandContext& ctx) {
        NoParameters(ctx);
        ctx.Respond("1999.0");
    });
}

}  // namespace norvanesa::sim
