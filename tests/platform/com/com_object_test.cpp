// The module helpers, compiled into this test program as into a module: interface table,
// reference counting, the module's lock count, class factories and the class table.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/com/class_factory.h"
#include "tests/platform/com/test_module/test_calculator.h"

using norvanesa::com::AnswerAs;
using norvanesa::com::ComObject;
using norvanesa::com::ComPtr;
using norvanesa::com::InterfaceList;
using norvanesa::com::ModuleLockCount;

namespace {

// A second interface in Sample's table, with its own IID.
struct IOther : public IUnknown {
    static constexpr IID iid = norvanesa::com::MakeGuid("0B7C5A1E-2D44-4C55-8E9A-6F1D2C3B4A50");
    virtual HRESULT Ping() = 0;
};

// Not in any interface table; it is reachable only through QueryOtherInterface.
struct IForwarded : public IUnknown {
    static constexpr IID iid = norvanesa::com::MakeGuid("0B7C5A1E-2D44-4C55-8E9A-6F1D2C3B4A51");
};

// Counts destructor runs across all tests, so tests compare it against the value they read at
// their start.
int g_destroyed = 0;

class Sample final : public ComObject<Sample, ITestCalculator2, IOther> {
public:
    using AlsoAnswers = InterfaceList<AnswerAs<ITestCalculator, ITestCalculator2>>;

    explicit Sample(HRESULT finalResult = S_OK) : finalResult_(finalResult) {}
    ~Sample() { ++g_destroyed; }

    // Returns whatever was passed to the constructor, so a test can make creation fail with a
    // chosen code.
    HRESULT FinalConstruct() { return finalResult_; }

    // Interfaces found at run time: answered here, with the reference this hands out.
    HRESULT QueryOtherInterface(REFIID riid, void** ppv) {
        if (riid != IForwarded::iid)
            return E_NOINTERFACE;
        *ppv = static_cast<IOther*>(this);
        AddRef();
        return S_OK;
    }

    HRESULT Add(LONG a, LONG b, LONG* sum) override {
        *sum = a + b;
        return S_OK;
    }
    HRESULT ModuleLocks(LONG* count) override {
        *count = ModuleLockCount();
        return S_OK;
    }
    HRESULT Negate(LONG a, LONG* result) override {
        *result = -a;
        return S_OK;
    }
    HRESULT Ping() override { return S_OK; }

private:
    HRESULT finalResult_;
};

// Expects success and returns an empty pointer on failure.
template <class T>
ComPtr<T> Query(IUnknown* object) {
    ComPtr<T> result;
    EXPECT_EQ(object->QueryInterface(T::iid, reinterpret_cast<void**>(result.GetAddressOf())),
              S_OK);
    return result;
}

// The ComPtr is gone when this returns, so the raw pointer stays valid only while the caller holds
// another reference; it is meant for comparison only.
IUnknown* Identity(IUnknown* object) {
    return Query<IUnknown>(object).Get();
}

TEST(ComObject, AnswersItsTableWithOneIdentity) {
    ComPtr<Sample> sample = norvanesa::com::MakeComObject<Sample>();
    ASSERT_TRUE(sample);
    // The queries chain through each interface in turn, starting from IOther rather than the first
    // one.
    ComPtr<ITestCalculator2> calc2 = Query<ITestCalculator2>(static_cast<IOther*>(sample.Get()));
    ComPtr<ITestCalculator> calc = Query<ITestCalculator>(calc2.Get());
    ComPtr<IOther> other = Query<IOther>(calc.Get());
    ComPtr<IForwarded> forwarded = Query<IForwarded>(other.Get());
    ASSERT_TRUE(calc && calc2 && other && forwarded);
    LONG sum = 0;
    EXPECT_EQ(calc->Add(2, 3, &sum), S_OK);
    EXPECT_EQ(sum, 5);
    EXPECT_EQ(other->Ping(), S_OK);
    // Every interface leads back to the same IUnknown.
    IUnknown* identity = Identity(calc.Get());
    EXPECT_EQ(Identity(calc2.Get()), identity);
    EXPECT_EQ(Identity(other.Get()), identity);
    EXPECT_EQ(Identity(forwarded.Get()), identity);

    // Seeded with a non-null value to show that a failed query clears the out pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(calc->QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(calc->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST(ComObject, LifetimeFollowsReferencesAndCountsInTheModule) {
    const LONG before = ModuleLockCount();
    const int destroyed = g_destroyed;
    {
        ComPtr<Sample> sample = norvanesa::com::MakeComObject<Sample>();
        // Each live object adds one module lock.
        EXPECT_EQ(ModuleLockCount(), before + 1);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // Four threads run 2000 rounds of query, AddRef and Release at once; since sample
            // holds its own reference, the count must never reach zero and the object must survive
            // all of them.
            threads.emplace_back([&] {
                for (int i = 0; i < 2000; ++i) {
                    ComPtr<ITestCalculator> calc =
                        Query<ITestCalculator>(static_cast<ITestCalculator2*>(sample.Get()));
                    calc->AddRef();
                    calc->Release();
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(g_destroyed, destroyed);
    }
    EXPECT_EQ(g_destroyed, destroyed + 1);
    EXPECT_EQ(ModuleLockCount(), before);

    // A failing FinalConstruct destroys the object and returns its result.
    void* out = nullptr;
    // The trailing E_ACCESSDENIED goes to the constructor, so FinalConstruct fails with it.
    EXPECT_EQ(norvanesa::com::CreateComObject<Sample>(ITestCalculator::iid, &out, E_ACCESSDENIED),
              E_ACCESSDENIED);
    EXPECT_EQ(out, nullptr);
    // The object was constructed and then destroyed, and its module lock was returned.
    EXPECT_EQ(g_destroyed, destroyed + 2);
    EXPECT_EQ(ModuleLockCount(), before);
}

TEST(ClassFactory, CreatesObjectsAndHoldsServerLocks) {
    const LONG before = ModuleLockCount();
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(norvanesa::com::CreateClassFactory<Sample>(
                  IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf())),
              S_OK);
    EXPECT_EQ(ModuleLockCount(), before + 1) << "a factory keeps its module loaded";

    ComPtr<ITestCalculator> calc;
    EXPECT_EQ(factory->CreateInstance(nullptr, ITestCalculator::iid,
                                      reinterpret_cast<void**>(calc.GetAddressOf())),
              S_OK);
    ComPtr<ITestCalculator> aggregated;
    // A non-null outer object asks for aggregation, which this factory refuses.
    EXPECT_EQ(factory->CreateInstance(calc.Get(), ITestCalculator::iid,
                                      reinterpret_cast<void**>(aggregated.GetAddressOf())),
              CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(aggregated);

    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    // Three above the start: the factory, the calc object and the server lock.
    EXPECT_EQ(ModuleLockCount(), before + 3);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    // A second unlock would drop the count below what the live object holds, so the factory
    // ignores it.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);  // unbalanced: ignored
    calc = nullptr;
    factory = nullptr;
    EXPECT_EQ(ModuleLockCount(), before) << "an extra unlock must not hide live objects";
}

TEST(ClassFactory, TableHandsOutKnownClassesOnly) {
    // The table pairs a CLSID with the function that makes its factory; lookup is by CLSID alone.
    constexpr norvanesa::com::ClassEntry classes[] = {
        {norvanesa::test::kCalculatorClass, &norvanesa::com::CreateClassFactory<Sample>},
    };
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(norvanesa::com::GetClassObjectFromTable(
                  classes, norvanesa::test::kCalculatorClass, IID_IClassFactory,
                  reinterpret_cast<void**>(factory.GetAddressOf())),
              S_OK);
    EXPECT_TRUE(factory);
    // Seeded with a non-null value to show that an unknown class clears the out pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(norvanesa::com::GetClassObjectFromTable(classes, norvanesa::test::kMissingClass,
                                                      IID_IClassFactory, &out),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(norvanesa::com::GetClassObjectFromTable(classes, norvanesa::test::kCalculatorClass,
                                                      IID_IClassFactory, nullptr),
              E_POINTER);
}

}  // namespace
