// liblinkview.so as a host uses it: registration into a store, creation by
// class id, properties through the bag and dispatch, the window.

#include <gtest/gtest.h>

#include <QWidget>

#include <fstream>

#include "platform/com/dispatch.h"
#include "platform/com/runtime.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"
#include "webview/linkview_iface.h"
#include "webview/tests/test_support.h"

namespace linkview {
namespace {

// Gives each test a store file of its own in a temporary directory and installs it as the class
// store, so registration writes there. dir is declared before store because the store's path comes
// from it; destruction runs the other way, so the store goes before its directory.
class LinkviewModule : public ::testing::Test {
protected:
    void SetUp() override {
        com::SetClassStore(&store);
        com::CoInitializeEx(nullptr, com::COINIT_APARTMENTTHREADED);
    }
    void TearDown() override {
        // Undone in reverse order, while the store member still exists, so the runtime is not left
        // with a dead pointer.
        com::CoUninitialize();
        com::SetClassStore(nullptr);
    }
    std::string Get(const std::string& key, const std::string& name = "") {
        // The marker tells an absent value from one stored empty.
        return store.getString(key, name).value_or("<none>");
    }
    platform::test::TempDir dir{"lv-module"};
    platform::Registry store{dir / "registry.dat"};
    const std::string module = LINKVIEW_SO;
};

TEST_F(LinkviewModule, RegistersTwiceAndUnregistersKeepingCategories) {
    std::string message;
    ASSERT_EQ(com::RegisterServerModule(module, false, &message), com::S_OK) << message;
    // The second run must succeed over the keys of the first; the counts below would show a
    // category added twice.
    ASSERT_EQ(com::RegisterServerModule(module, false, &message), com::S_OK) << message;
    const std::string cls = "SOFTWARE\\Classes\\CLSID\\{FA4BCAEA-3952-488E-B90A-0FD4C4C359EC}";
    EXPECT_EQ(Get(cls), "Linkview Control");
    EXPECT_EQ(Get(cls + "\\ProgID"), "LINKVIEW.LinkviewCtrl.1");
    // Stored as decimal text: 0x20191 is 131072 + 401.
    EXPECT_EQ(Get(cls + "\\MiscStatus\\1"), "131473");  // 0x20191
    EXPECT_EQ(Get(cls + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(Get("SOFTWARE\\Classes\\LINKVIEW.LinkviewCtrl.1\\CLSID"), "{FA4BCAEA-3952-488E-B90A-0FD4C4C359EC}");
    EXPECT_EQ(Get("SOFTWARE\\Classes\\TypeLib\\{98B169AA-2DCC-498C-8AC1-7C64266A50F7}\\1.0"),
              "Linkview ActiveX Control module");
    EXPECT_EQ(Get("SOFTWARE\\Classes\\CLSID\\{1C4E75FF-7A95-4042-B4F0-ED181C55A721}\\ProgID"),
              "LINKVIEW.LinkviewPropPage.1");
    const std::string cats = "SOFTWARE\\Classes\\Component Categories";
    EXPECT_EQ(store.subKeys(cats).size(), 2u);  // created once
    EXPECT_EQ(Get(cats + "\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}", "409"), "Controls that are safely scriptable");
    EXPECT_EQ(store.subKeys(cls + "\\Implemented Categories").size(), 2u);

    // Passing true turns the same call into unregistration.
    ASSERT_EQ(com::RegisterServerModule(module, true, &message), com::S_OK) << message;
    EXPECT_FALSE(store.keyExists(cls));
    EXPECT_FALSE(store.keyExists("SOFTWARE\\Classes\\LINKVIEW.LinkviewCtrl.1"));
    EXPECT_FALSE(store.keyExists("SOFTWARE\\Classes\\TypeLib\\{98B169AA-2DCC-498C-8AC1-7C64266A50F7}"));
    // Component categories are shared, and other controls may be listed under them, so removing
    // one control must leave them.
    EXPECT_EQ(store.subKeys(cats).size(), 2u);  // categories stay
}

TEST_F(LinkviewModule, AStoreThatCannotBeWrittenGivesTheTypeLibraryCode) {
    // The store's folder is a file: nothing can be written.
    std::ofstream(dir / "blocked") << "x";
    // A path through a regular file fails for every user, even one whom permission bits would not
    // stop.
    platform::Registry blocked(dir / "blocked" / "registry.dat");
    com::SetClassStore(&blocked);
    std::string message;
    EXPECT_EQ(com::RegisterServerModule(module, false, &message), com::SELFREG_E_TYPELIB);
    // The cast compares the bit pattern, since a failure code has its top bit set.
    EXPECT_EQ(uint32_t(com::SELFREG_E_TYPELIB), 0x80040200u);
    EXPECT_EQ(uint32_t(com::SELFREG_E_CLASS), 0x80040201u);
}

TEST_F(LinkviewModule, CreatedByClassIdAndDrivenThroughItsInterfaces) {
    // Qt needs its application object before the first QWidget.
    test::App();
    std::string message;
    ASSERT_EQ(com::RegisterServerModule(module, false, &message), com::S_OK) << message;
    com::ComPtr<com::IPersistPropertyBag> persist;
    ASSERT_EQ(com::CoCreateInstance(CLSID_Linkview, nullptr, com::CLSCTX_INPROC_SERVER, com::IID_IPersistPropertyBag,
                                    persist.PutVoid()),
              com::S_OK);
    // The bag is reference counted, so the test gives it up with Release and not with delete.
    auto* bag = new com::CPropertyBag;
    bag->Write("ServerIP", com::Variant::Text("127.0.0.1"));
    bag->Write("Port", com::Variant::Text("1"));
    EXPECT_EQ(persist->Load(bag), com::S_OK);
    bag->Release();
    com::ComPtr<com::IDispatch> disp;
    ASSERT_EQ(persist.As(com::IID_IDispatch, disp), com::S_OK);
    com::Variant v;
    EXPECT_EQ(disp->Invoke(DISPID_PORT, com::DISPATCH_PROPERTYGET, nullptr, 0, &v), com::S_OK);
    // The port went in as the text "1" and comes back as a number, so the load coerces it.
    EXPECT_EQ(v, com::Variant::Int(1));
    // S_FALSE is itself a success code, so clean and modified are told apart by exact value. A
    // load leaves the control clean; the put below marks it modified.
    EXPECT_EQ(persist->IsDirty(), com::S_FALSE);
    const com::Variant q = com::Variant::Int(0);
    EXPECT_EQ(disp->Invoke(DISPID_QUALITY, com::DISPATCH_PROPERTYPUT, &q, 1, nullptr), com::S_OK);
    EXPECT_EQ(persist->IsDirty(), com::S_OK);

    com::ComPtr<ILinkviewWindow> window;
    ASSERT_EQ(persist.As(IID_ILinkviewWindow, window), com::S_OK);
    QWidget parent;
    QWidget* w = window->CreateControlWindow(&parent);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->size(), QSize(800, 630));
    EXPECT_EQ(window->CreateControlWindow(&parent), w);
    EXPECT_EQ(window->ShowControl(1), com::S_OK);
    EXPECT_EQ(window->DestroyControlWindow(), com::S_OK);
    // The interface pointers go before CoFreeUnusedLibraries, which may unload a module without
    // live objects; a later Release would run code that is gone.
    window = nullptr;
    disp = nullptr;
    persist = nullptr;
    com::CoFreeUnusedLibraries();
}

}  // namespace
}  // namespace linkview
