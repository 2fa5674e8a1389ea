// The control's properties through dispatch and property bags, and the
// show-time values they give.

#include <gtest/gtest.h>

#include "platform/com/runtime.h"
#include "webview/linkview_ctrl.h"
#include "webview/tests/test_support.h"

namespace linkview {
namespace {

using com::Variant;

// Creates a control with no outer object and returns its IDispatch. raw, if given, receives the
// same object without a reference of its own, so it may be used only while a returned pointer is
// held.
com::ComPtr<com::IDispatch> NewControl(CLinkviewCtrl** raw = nullptr) {
    auto* c = new CLinkviewCtrl(nullptr);
    com::ComPtr<com::IDispatch> d;
    EXPECT_EQ(c->NonDelegatingQueryInterface(com::IID_IDispatch, d.PutVoid()), com::S_OK);
    if (raw) *raw = c;
    return d;
}

TEST(LinkviewProperties, ConstructionValuesAndDispatchTable) {
    auto d = NewControl();
    // Indexed by dispatch id less one, as kPropertyNames is.
    const Variant expected[7] = {Variant::Text(""), Variant::Text(""), Variant::Int(0),       Variant::Int(40),
                                 Variant::Int(60),  Variant::Int(0x808080), Variant::Int(0xFFFFFF)};
    for (int id = 1; id <= 7; ++id) {
        Variant v;
        ASSERT_EQ(d->Invoke(id, com::DISPATCH_PROPERTYGET, nullptr, 0, &v), com::S_OK) << id;
        EXPECT_EQ(v, expected[id - 1]) << id;
        com::DISPID found = 0;
        EXPECT_EQ(d->GetIDsOfNames(kPropertyNames[id - 1], &found), com::S_OK);
        EXPECT_EQ(found, id);
    }
    com::DISPID id = 0;
    // Name lookup ignores case.
    EXPECT_EQ(d->GetIDsOfNames("serverip", &id), com::S_OK);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(d->GetIDsOfNames("AboutBox", &id), com::DISP_E_UNKNOWNNAME);
    // The type library names AboutBox, the control has no entry for it.
    EXPECT_EQ(d->Invoke(com::DISPID_ABOUTBOX, com::DISPATCH_METHOD, nullptr, 0, nullptr), com::DISP_E_MEMBERNOTFOUND);
    // 8 and 0 lie just outside the ids 1 to 7.
    EXPECT_EQ(d->Invoke(8, com::DISPATCH_PROPERTYGET, nullptr, 0, nullptr), com::DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(d->Invoke(0, com::DISPATCH_PROPERTYGET, nullptr, 0, nullptr), com::DISP_E_MEMBERNOTFOUND);
}

TEST(LinkviewProperties, PutChecksAndCoercesValues) {
    struct Case {
        com::DISPID id;
        Variant in;
        com::HRESULT hr;
        Variant out;  // what a get gives afterwards
    };
    const std::string longest(259, 'a');
    // A refused put leaves the construction value, so out is then 0 for id 3, 40 for id 4 and
    // 0xFFFFFF for id 7. Id 3 accepts 65535, but id 4 refuses 32768, one above the signed 16-bit
    // limit. Hexadecimal text depends on the property: "0x50" fails on id 3, while "0xFF" gives
    // 255 on id 6.
    const Case cases[] = {
        {3, Variant::Int(65535), com::S_OK, Variant::Int(65535)},  // above 32767 kept as u16
        {3, Variant::Int(65536), com::DISP_E_OVERFLOW, Variant::Int(0)},
        {3, Variant::Int(-1), com::DISP_E_OVERFLOW, Variant::Int(0)},
        {3, Variant::Text("8080"), com::S_OK, Variant::Int(8080)},
        {3, Variant::Text("80x"), com::DISP_E_TYPEMISMATCH, Variant::Int(0)},
        {3, Variant::Text(""), com::DISP_E_TYPEMISMATCH, Variant::Int(0)},
        {3, Variant::Text("0x50"), com::DISP_E_TYPEMISMATCH, Variant::Int(0)},
        {4, Variant::Int(0), com::S_OK, Variant::Int(0)},
        {4, Variant::Int(32768), com::DISP_E_OVERFLOW, Variant::Int(40)},
        {5, Variant::Int(-5), com::S_OK, Variant::Int(-5)},
        {2, Variant::Text(longest), com::S_OK, Variant::Text(longest)},
        {2, Variant::Text(longest + "a"), com::E_INVALIDARG, Variant::Text("")},  // over 259: refused
        {2, Variant{}, com::DISP_E_TYPEMISMATCH, Variant::Text("")},
        {1, Variant::Int(7), com::S_OK, Variant::Text("7")},
        {6, Variant::Text("0xFF"), com::S_OK, Variant::Int(0xFF)},
        {6, Variant::Int(int32_t(0x80000005)), com::S_OK, Variant::Int(int32_t(0x80000005))},
        {7, Variant::Text("99999999999"), com::DISP_E_OVERFLOW, Variant::Int(0xFFFFFF)},
    };
    for (const Case& c : cases) {
        // A fresh control for each case, so neither the value nor the modified mark of an earlier
        // put shows here.
        CLinkviewCtrl* raw = nullptr;
        auto d = NewControl(&raw);
        EXPECT_EQ(d->Invoke(c.id, com::DISPATCH_PROPERTYPUT, &c.in, 1, nullptr), c.hr) << c.id << " " << c.in.bstrVal;
        Variant v;
        d->Invoke(c.id, com::DISPATCH_PROPERTYGET, nullptr, 0, &v);
        EXPECT_EQ(v, c.out) << c.id;
        // A change marks the control modified; a refused one does not.
        EXPECT_EQ(raw->IsDirty(), c.hr == com::S_OK ? com::S_OK : com::S_FALSE);
    }
    auto d = NewControl();
    EXPECT_EQ(d->Invoke(3, com::DISPATCH_PROPERTYPUT, nullptr, 0, nullptr), com::DISP_E_BADPARAMCOUNT);
}

TEST(LinkviewProperties, BagLoadKeepsMissingNamesAndRefusesBadValuesWhole) {
    CLinkviewCtrl* c = nullptr;
    auto d = NewControl(&c);
    auto* bag = new com::CPropertyBag;
    // Names match without regard to case, and text is coerced to the property's type: "55" becomes
    // 55.
    bag->Write("SERVERIP", Variant::Text("10.1.2.3"));
    bag->Write("quality", Variant::Text("55"));
    EXPECT_EQ(c->Load(bag), com::S_OK);
    EXPECT_EQ(c->Properties().serverIp, "10.1.2.3");
    EXPECT_EQ(c->Properties().quality, 55);
    EXPECT_EQ(c->Properties().port, 0);  // missing: kept
    EXPECT_EQ(c->Properties().timeOut, 60);
    EXPECT_EQ(c->IsDirty(), com::S_FALSE);

    // One bad value applies none.
    bag->Write("Port", Variant::Text("70000"));
    // This address is valid by itself, but 70000 is over 65535 and the load must fail as a whole.
    // Storing values as they are read could leave the new address beside the old port.
    bag->Write("ServerIP", Variant::Text("10.9.9.9"));
    EXPECT_EQ(c->Load(bag), com::DISP_E_OVERFLOW);
    EXPECT_EQ(c->Properties().serverIp, "10.1.2.3");

    // Save writes all seven.
    auto* out = new com::CPropertyBag;
    // The two flags ask to clear the modified mark and to write every property, including those
    // still at their construction values.
    EXPECT_EQ(c->Save(out, 1, 1), com::S_OK);
    EXPECT_EQ(out->Count(), 7u);
    Variant v;
    EXPECT_EQ(out->Read("quality", &v), com::S_OK);
    // Saved as a number, though it was loaded as text.
    EXPECT_EQ(v, Variant::Int(55));
    bag->Release();
    out->Release();
}

TEST(LinkviewProperties, TimeOutAndColoursAtShow) {
    LinkviewProperties p;
    EXPECT_EQ(TimeOutMilliseconds(p), 60000);
    p.timeOut = 5;
    EXPECT_EQ(TimeOutMilliseconds(p), 5000);
    // 0 is the nearest value below the limit and -32768 the lowest int16_t; both fall back to the
    // default rather than give a zero or negative wait.
    for (int16_t t : {0, -1, -32768}) {
        p.timeOut = t;
        EXPECT_EQ(TimeOutMilliseconds(p), 60000) << t;  // below 1 means 60 s
    }
    // The palette lookups below need the application object.
    test::App();
    // Red is in the low byte, the reverse of Qt's usual 0xRRGGBB order.
    EXPECT_EQ(TranslateColor(0x0000FF), QColor(255, 0, 0));  // 0x00BBGGRR
    EXPECT_EQ(TranslateColor(0xFF0000), QColor(0, 0, 255));
    // With the top bit set the low byte is a system colour index, not a colour: 5 gives the
    // palette's Base and 15 its Window.
    EXPECT_EQ(TranslateColor(0x80000005), QGuiApplication::palette().color(QPalette::Base));
    EXPECT_EQ(TranslateColor(0x8000000F), QGuiApplication::palette().color(QPalette::Window));
}

}  // namespace
}  // namespace linkview
