// The cost of the driver's call frame: a guarded call that sends nothing
// (IIviDriverOperation.get_Cache on an initialised driver, call trace off), next to a plain
// virtual getter and an unguarded call (IIviDriver.get_Initialized) in the same run.
//
//   BM_PlainVirtualGetter   a virtual getter through an interface pointer (the baseline)
//   BM_UnguardedCall        IIviDriver.get_Initialized
//   BM_GuardedCall          IIviDriverOperation.get_Cache (its frame reads Initialized too)
//
// The driver is created with CoCreateInstance from a registry of the program's own and
// initialised against the simulator on a loopback port.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "idl/IviDriverTypeLib.h"
#include "idl/NorvaneSaLib.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/module.h"
#include "platform/com/text.h"
#include "simulator/instrument.h"
#include "simulator/socket_server.h"

namespace {

using norvanesa::com::Bstr;
using norvanesa::com::ComPtr;

struct Getter {
    virtual HRESULT get_Value(VARIANT_BOOL* value) = 0;
};

struct PlainGetter final : Getter {
    HRESULT get_Value(VARIANT_BOOL* value) override {
        if (value == nullptr)
            return E_POINTER;
        *value = flag ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    bool flag = true;
};

void Register(const char* module) {
    void* handle = ::dlopen(module, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        throw std::runtime_error(std::string("cannot load ") + module);
    auto entry = reinterpret_cast<LPFNREGISTERSERVER>(::dlsym(handle, "DllRegisterServer"));
    if (entry == nullptr || FAILED(entry()))
        throw std::runtime_error(std::string("cannot register ") + module);
}

// A registry of the program's own with the I/O library and the driver, a simulator, and an
// initialised driver.
class Session {
public:
    Session() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "norvanesa-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create " + pattern);
        folder_ = pattern;
        ::setenv("NORVANESA_REGISTRY", (folder_ / "registry.reg").c_str(), 1);
        ::setenv("NORVANESA_IVI_CONFIG_STORE", (folder_ / "store.xml").c_str(), 1);
        Register(NV_BENCH_VISA_MODULE);
        Register(NV_BENCH_DRIVER_MODULE);
        norvanesa::sim::InstrumentConfig config;
        config.model = "MQ610A";
        instrument_ = std::make_unique<norvanesa::sim::Instrument>(config);
        norvanesa::sim::SocketServerOptions options;
        options.bindAddress = "127.0.0.1";
        options.port = 0;
        server_ = std::make_unique<norvanesa::sim::SocketServer>(*instrument_, options);
        server_->Start();
        if (FAILED(CoCreateInstance(CLSID_NorvaneSa, nullptr, CLSCTX_ALL,
                                    IID_PPV_ARGS(driver_.GetAddressOf()))))
            throw std::runtime_error("cannot create the driver");
        Bstr resource(norvanesa::com::Utf8ToWide(
            "TCPIP::127.0.0.1::" + std::to_string(server_->port()) + "::SOCKET"));
        if (FAILED(driver_->Initialize(resource.Get(), VARIANT_FALSE, VARIANT_FALSE, nullptr)))
            throw std::runtime_error("cannot initialise the driver");
        driver_->get_DriverOperation(operation_.GetAddressOf());
    }
    ~Session() {
        operation_.Reset();
        if (driver_)
            driver_->Close();
        driver_.Reset();
        server_->Stop();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    IIviDriver* Driver() const { return driver_.Get(); }
    IIviDriverOperation* Operation() const { return operation_.Get(); }

private:
    std::filesystem::path folder_;
    std::unique_ptr<norvanesa::sim::Instrument> instrument_;
    std::unique_ptr<norvanesa::sim::SocketServer> server_;
    ComPtr<IIviDriver> driver_;
    ComPtr<IIviDriverOperation> operation_;
};

Session& Shared() {
    static Session session;
    return session;
}

void BM_PlainVirtualGetter(benchmark::State& state) {
    PlainGetter plain;
    Getter* getter = &plain;
    benchmark::DoNotOptimize(getter);
    VARIANT_BOOL value = VARIANT_FALSE;
    for (auto _ : state) {
        benchmark::DoNotOptimize(getter->get_Value(&value));
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_PlainVirtualGetter);

void BM_UnguardedCall(benchmark::State& state) {
    IIviDriver* driver = Shared().Driver();
    VARIANT_BOOL value = VARIANT_FALSE;
    for (auto _ : state) {
        if (driver->get_Initialized(&value) != S_OK || value != VARIANT_TRUE) {
            state.SkipWithError("get_Initialized failed");
            break;
        }
    }
}
BENCHMARK(BM_UnguardedCall);

void BM_GuardedCall(benchmark::State& state) {
    IIviDriverOperation* operation = Shared().Operation();
    VARIANT_BOOL value = VARIANT_FALSE;
    for (auto _ : state) {
        if (operation->get_Cache(&value) != S_OK) {
            state.SkipWithError("get_Cache failed");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_GuardedCall);
BENCHMARK(BM_GuardedCall)->Threads(2);

}  // namespace

BENCHMARK_MAIN();
