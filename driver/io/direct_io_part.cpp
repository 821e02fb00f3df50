#include "driver/io/direct_io_part.h"

#include <mutex>

#include "driver/core/current_interface.h"

namespace norvanesa::driver {

HRESULT DirectIoPart::get_Message(IUnknown** ppVal) {
    DriverCore& core = Core();
    InterfaceScope scope(IDirectIO::iid);
    if (ppVal == nullptr)
        return core.ReportNullPointer("get_Message", "ppVal");
    *ppVal = nullptr;
    {
        // The session is taken under the critical section, so that a Close on another thread
        // cannot release it while it is being handed out.
        SessionState& session = core.Session();
        std::lock_guard lock(session.criticalSection);
        IMessage* message = session.io.Message();
        if (message == nullptr)
            return E_FAIL;
        const HRESULT hr = message->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(ppVal));
        if (FAILED(hr))
            return hr;
    }
    return core.OwnOperation().InvalidateAllAttributes();
}

}  // namespace norvanesa::driver
