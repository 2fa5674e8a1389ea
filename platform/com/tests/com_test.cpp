/*
 * Tests the text form of GUIDs, per-thread initialisation, the task allocator, and object creation
 * by class id, both from a built-in factory and from a plug-in registered in the store. The paths
 * of the registration tool and the plug-in come from environment variables, and a temporary store
 * stands in for the installation's own. Store and Init are declared first in a test that creates
 * objects, so that interface pointers declared after them are released before the thread is
 * uninitialised and the store withdrawn.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/com/class_factory.h"
#include "platform/com/runtime.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"

using namespace com;

// An interface the plug-in implements. Not in an anonymous namespace: the
// compiler would see no implementation in this file and bind calls to none.
class ICounter : public IUnknown {
public:
    // The fourth virtual slot, after the three of IUnknown. The plug-in declares its own ICounter,
    // so both declarations must keep the same slots in the same order.
    virtual int Next() = 0;
};

namespace {

// Both ids are repeated in the plug-in and must match it there; they differ from each other only
// in the last byte, 0x88 for the class and 0x89 for the interface.
constexpr CLSID kPluginClsid = MakeGuid(0x11112222, 0x3333, 0x4444, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88);
constexpr IID kIidCounter = MakeGuid(0x11112222, 0x3333, 0x4444, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x89);


// Members are destroyed in reverse order, so the registry goes before the directory holding its
// file. The destructor body runs before either, so the runtime never points at a dead registry.
struct Store {
    platform::test::TempDir dir{"kx_com"};
    platform::Registry reg{dir / "registry.dat"};
    Store() { SetClassStore(&reg); }
    ~Store() { SetClassStore(nullptr); }
};

// Pairs the two calls on the test's own thread even when an ASSERT leaves the test early.
struct Init {
    Init() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~Init() { CoUninitialize(); }
};

}  // namespace

TEST(Guid, TextFormsRoundTripAndBadTextIsRefused) {
    const GUID g = MakeGuid(0x8ED11A8E, 0xD2E9, 0x4DD2, 0xB9, 0x21, 0xBB, 0x00, 0x45, 0x1D, 0xB2, 0xCB);
    EXPECT_EQ(FormatGuid(g), "{8ED11A8E-D2E9-4DD2-B921-BB00451DB2CB}");
    // Lower-case digits and missing braces are accepted on input; output has upper case and
    // braces.
    EXPECT_EQ(ParseGuid("{8ed11a8e-d2e9-4dd2-b921-bb00451db2cb}"), g);
    EXPECT_EQ(ParseGuid("8ED11A8E-D2E9-4DD2-B921-BB00451DB2CB"), g);
    EXPECT_EQ(FormatGuid(IID_IUnknown), "{00000000-0000-0000-C000-000000000046}");
    EXPECT_EQ(FormatGuid(IID_IClassFactory), "{00000001-0000-0000-C000-000000000046}");
    // Among the bad texts are a last group one digit short, a wrong closing character, a plus for
    // a dash, the non-hex digit G, a doubled brace and square brackets.
    for (const char* bad : {"", "{}", "{8ED11A8E-D2E9-4DD2-B921-BB00451DB2C}", "{8ED11A8E-D2E9-4DD2-B921-BB00451DB2CBX",
                            "8ED11A8E+D2E9-4DD2-B921-BB00451DB2CB", "{8ED11A8E-D2E9-4DD2-B921-BB00451DB2CG}",
                            "{8ED11A8E-D2E9-4DD2-B921-BB00451DB2CB}}", "[8ED11A8E-D2E9-4DD2-B921-BB00451DB2CB]"})
        EXPECT_FALSE(ParseGuid(bad).has_value()) << bad;
}

TEST(ComRuntime, ThreadInitialisationCountsPerThreadAndKeepsItsMode) {
    EXPECT_FALSE(CoIsInitialized());
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    // The refused mode change adds nothing to the count: two successes came before it, and exactly
    // two CoUninitialize calls bring the thread back to uninitialised.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    std::thread([] { EXPECT_FALSE(CoIsInitialized()); }).join();
    CoUninitialize();
    EXPECT_TRUE(CoIsInitialized());
    CoUninitialize();
    EXPECT_FALSE(CoIsInitialized());
    void* out = nullptr;
    EXPECT_EQ(CoCreateInstance(kPluginClsid, nullptr, CLSCTX_INPROC_SERVER, kIidCounter, &out), CO_E_NOTINITIALIZED);
}

TEST(ComRuntime, TaskAllocatorAndInjectedFailure) {
    void* p = CoTaskMemAlloc(64);
    ASSERT_NE(p, nullptr);
    CoTaskMemFree(p);
    // Exactly one allocation is refused, so the second of the two below succeeds again.
    CoTaskMemFailNext(1);
    EXPECT_EQ(CoTaskMemAlloc(8), nullptr);
    p = CoTaskMemAlloc(8);
    EXPECT_NE(p, nullptr);
    CoTaskMemFree(p);
}

TEST(ComRuntime, PluginRegistersThroughTheToolAndIsCreatedByClassId) {
    Store s;
    Init init;
    void* out = nullptr;
    EXPECT_EQ(CoCreateInstance(kPluginClsid, nullptr, CLSCTX_INPROC_SERVER, kIidCounter, &out), REGDB_E_CLASSNOTREG);

    // The tool runs as a process of its own and is pointed at the same registry file, so the reads
    // through s.reg below also show that entries written by another process are seen.
    const std::string cmd = std::string(std::getenv("KX_REGSVR")) + " --store " + s.reg.file().string() + " " +
                            std::getenv("KX_COM_TEST_PLUGIN");
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string key = "SOFTWARE\\Classes\\CLSID\\{11112222-3333-4444-5555-666677778888}";
    EXPECT_EQ(s.reg.getString(key, ""), "Test Counter");
    EXPECT_EQ(s.reg.getString(key + "\\InprocServer32", "ThreadingModel"), "Both");
    EXPECT_EQ(s.reg.getString(key + "\\InprocServer32", ""),
              std::filesystem::absolute(std::getenv("KX_COM_TEST_PLUGIN")).lexically_normal().string());

    ComPtr<ICounter> c;
    ASSERT_EQ(CoCreateInstance(kPluginClsid, nullptr, CLSCTX_INPROC_SERVER, kIidCounter, c.PutVoid()), S_OK);
    // 1 and then 2 show that both calls reach one object that keeps its own count.
    EXPECT_EQ(c->Next(), 1);
    EXPECT_EQ(c->Next(), 2);
    ComPtr<IUnknown> u;
    EXPECT_EQ(c.As(IID_IUnknown, u), S_OK);
    ComPtr<IClassFactory> none;
    EXPECT_EQ(c.As(IID_IClassFactory, none), E_NOINTERFACE);
    EXPECT_FALSE(none);
    // The class is registered, but the context has no in-process bit, so the answer is the same as
    // for an unknown class.
    EXPECT_EQ(CoCreateInstance(kPluginClsid, nullptr, 0x4 /* local server */, kIidCounter, &out), REGDB_E_CLASSNOTREG);

    // A path that no longer loads, then unregistration.
    ASSERT_EQ(RegisterServerModule(std::getenv("KX_COM_TEST_PLUGIN"), true, nullptr), S_OK);
    EXPECT_FALSE(s.reg.keyExists(key));
    std::string message;
    EXPECT_EQ(RegisterServerModule("/nonexistent/plugin.so", false, &message), CO_E_DLLNOTFOUND);
    EXPECT_NE(message.find("cannot load"), std::string::npos);
    // An entry written by hand whose file is missing gives CO_E_DLLNOTFOUND, which tells a broken
    // registration from an absent one.
    s.reg.setString(key + "\\InprocServer32", "", "/nonexistent/plugin.so");
    EXPECT_EQ(CoCreateInstance(kPluginClsid, nullptr, CLSCTX_INPROC_SERVER, kIidCounter, &out), CO_E_DLLNOTFOUND);
}

TEST(ComRuntime, AggregatedObjectDelegatesToItsOuterUnknown) {
    Store s;
    Init init;
    ASSERT_EQ(RegisterServerModule(std::getenv("KX_COM_TEST_PLUGIN"), false, nullptr), S_OK);

    // An outer object that keeps the inner one's own unknown.
    class Outer final : public CUnknown {
    public:
        Outer() : CUnknown(nullptr) {}
        HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
            // Goes to the inner object's non-delegating unknown. Its ICounter would send the query
            // back here without end.
            if (iid == kIidCounter) return inner->QueryInterface(iid, out);
            return CUnknown::NonDelegatingQueryInterface(iid, out);
        }
        IUnknown* inner = nullptr;
        ~Outer() override {
            if (inner) inner->Release();
        }
    };
    auto* outer = new Outer;
    // A CUnknown starts with no references; this one is the test's own and is given back at the
    // end.
    outer->NonDelegatingAddRef();
    IUnknown* outerUnknown = outer->NonDelegatingUnknown();
    void* bad = nullptr;
    // With an outer object only IID_IUnknown may be asked for, since that alone yields the
    // non-delegating unknown the outer one must keep.
    EXPECT_EQ(CoCreateInstance(kPluginClsid, outerUnknown, CLSCTX_INPROC_SERVER, kIidCounter, &bad),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(CoCreateInstance(kPluginClsid, outerUnknown, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer->inner)),
              S_OK);
    ComPtr<ICounter> c;
    ASSERT_EQ(outerUnknown->QueryInterface(kIidCounter, c.PutVoid()), S_OK);
    // The counter's own query goes to the outer object: it knows no class factory
    // but finds the counter again through the outer one.
    ComPtr<ICounter> again;
    EXPECT_EQ(c->QueryInterface(kIidCounter, again.PutVoid()), S_OK);
    EXPECT_EQ(again.Get(), c.Get());
    // References taken on the inner interface count on the outer object.
    const ULONG before = outerUnknown->AddRef();
    // The outer object has one reference from the test, one from c and one from again, so before
    // is 4. This call makes it 5, and the Release below returns 4.
    c->AddRef();
    EXPECT_EQ(outerUnknown->Release(), before);
    c->Release();
    c = nullptr;
    again = nullptr;
    EXPECT_EQ(outer->NonDelegatingRelease(), 0u);  // the outer object ends and takes the inner one along
    // Comes after the last pointer into the plug-in is gone, since unloading takes the code of its
    // objects along.
    CoFreeUnusedLibraries();
}

TEST(ComRuntime, BuiltInClassesComeBeforeTheStoreAndCanBeRevoked) {
    Store s;
    Init init;
    // Static because a local class cannot use an automatic variable of the function around it.
    static int made = 0;
    struct Plain final : CUnknown {
        Plain() : CUnknown(nullptr) { ++made; }
    };
    auto* f = new CClassFactory([](IUnknown*, HRESULT*) -> CUnknown* { return new Plain; }, kPluginClsid);
    ASSERT_EQ(RegisterClassObject(kPluginClsid, f), S_OK);
    EXPECT_EQ(RegisterClassObject(kPluginClsid, f), E_FAIL);
    ComPtr<IUnknown> u;
    ASSERT_EQ(CoCreateInstance(kPluginClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, u.PutVoid()), S_OK);
    EXPECT_EQ(made, 1);
    u = nullptr;
    EXPECT_EQ(RevokeClassObject(kPluginClsid), S_OK);
    EXPECT_EQ(RevokeClassObject(kPluginClsid), E_FAIL);
    // The temporary store has no entry for this class, so with the factory revoked nothing can
    // serve it.
    EXPECT_EQ(CoCreateInstance(kPluginClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, u.PutVoid()),
              REGDB_E_CLASSNOTREG);
}
