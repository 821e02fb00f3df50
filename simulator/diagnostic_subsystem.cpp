/*
 * Registers three DIAGnostic commands that act only on the status system and the response, which
 * is why Reset has nothing to clear.
 */
#include "simulator/diagnostic_subsystem.h"

#include "simulator/command_context.h"
#include "simulator/command_tree.h"
#include "simulator/response_format.h"
#include "simulator/scpi_error.h"
#include "simulator/status_system.h"

namespace norvanesa::sim {

void DiagnosticSubsystem::Register(CommandTree& tree) {
    // The limit is captured by value when the command is registered. The reserve leaves room for
    // the block header, and then the data is resized once and filled in place: for 3 bytes it is
    // 0x00 0x01 0x02, and byte 256 is 0x00 again.
    tree.Add(":DIAGnostic:BLOCk", nullptr, [max = maxBlock_](CommandContext& ctx) {
        ctx.args().ExpectCount(1, 1);
        const auto size =
            static_cast<std::size_t>(ctx.args().Integer(0, 0, static_cast<std::int64_t>(max)));
        std::string& out = ctx.BeginResponse();
        out.reserve(out.size() + size + 12);
        AppendBlockHeader(out, size);
        const std::size_t start = out.size();
        out.resize(start + size);
        for (std::size_t i = 0; i < size; ++i)
            out[start + i] = static_cast<char>(i & 0xFF);
    });
    tree.Add(
        ":DIAGnostic:STATus:CONDition",
        [](CommandContext& ctx) {
            ctx.args().ExpectCount(2, 2);
            const auto id = StatusRegisterFromPath(ctx.args().String(0));
            if (!id)
                throw ScpiException(err::kIllegalParameterValue, ctx.args().String(0));
            ctx.status().WriteCondition(
                *id, static_cast<std::uint16_t>(ctx.args().Integer(1, 0, 65535)));
        },
        nullptr);
    tree.Add(
        ":DIAGnostic:ERRor",
        [](CommandContext& ctx) {
            ctx.args().ExpectCount(1, 2);
            const auto code = static_cast<int>(ctx.args().Integer(0, -999, 32767));
            // Code 0 would read back as "No error", so it is refused with -222.
            if (code == 0)
                throw ScpiException(err::kDataOutOfRange, "0 is no error");
            ctx.status().AddError(code, ctx.args().has(1) ? ctx.args().String(1) : std::string());
        },
        nullptr);
}

}  // namespace norvanesa::sim
