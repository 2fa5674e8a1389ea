// The property pages offscreen, in the property frame, on a filter linked
// to a fake device.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <filesystem>

#include "filter/pages.h"
#include "filter/tests/fake_device.h"
#include "platform/com/class_factory.h"
#include "platform/com/runtime.h"
#include "platform/dshow/graph.h"

using namespace portmux;
using namespace portmuxtest;

namespace {

// Qt allows one application object in a process and keeps using argc and argv after the
// constructor, so all three are static and the object is never deleted. The first call creates it
// and later calls return the same one.
QApplication& App() {
    static int argc = 1;
    static char arg0[] = "portmux_tests";
    static char* argv[] = {arg0, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

void Save(QWidget* w, const char* name) {
    std::filesystem::create_directories(KX_TEST_SCREENS_DIR);
    w->grab().save(QString(KX_TEST_SCREENS_DIR) + "/" + name);
}

// A filter linked to a fake device (running), and the page classes known to the runtime.
struct Linked {
    Linked() {
        // Widgets can't be created before the application object exists, so this comes first.
        App();
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // The frame creates pages from the class ids that the filter lists. Registering the
        // factories here lets that work without a store.
        RegisterClassObject(CLSID_ColorPropertyPage,
                            new CClassFactory(&CColorPropertyPage::CreateInstance, CLSID_ColorPropertyPage));
        RegisterClassObject(CLSID_SensorRelayPropertyPage,
                            new CClassFactory(&CSensorRelayPropertyPage::CreateInstance, CLSID_SensorRelayPropertyPage));
        dev = ComPtr<FakeDevice>(new FakeDevice);
        HRESULT hr = S_OK;
        CUnknown* u = CSwitchPortFilter::CreateInstance(nullptr, &hr);
        // The temporary reference keeps the new object alive during the query. After the release
        // object holds it, and filter is a plain pointer that counts nothing, valid as long as
        // object or the graph keeps the filter.
        u->NonDelegatingAddRef();
        u->NonDelegatingQueryInterface(IID_IUnknown, object.PutVoid());
        u->NonDelegatingRelease();
        filter = static_cast<CSwitchPortFilter*>(u);
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid());
        graph->AddFilter(dev.Get(), u"Device");
        graph->AddFilter(filter, u"Switch");
        graph->ConnectDirect(dev->out, filter->Input(), nullptr);
        graph.As(IID_IMediaControl, mc);
    }
    ~Linked() {
        // Stopping comes before the classes are revoked. It matters beyond this fixture, as the
        // other page test requires that no driver link exists in the process.
        mc->Stop();
        RevokeClassObject(CLSID_ColorPropertyPage);
        RevokeClassObject(CLSID_SensorRelayPropertyPage);
        CoUninitialize();
    }
    // The array in the result belongs to the caller, who frees pElems with CoTaskMemFree.
    CAUUID Pages() {
        ComPtr<ISpecifyPropertyPages> spp;
        object.As(IID_ISpecifyPropertyPages, spp);
        CAUUID pages;
        spp->GetPages(&pages);
        return pages;
    }
    ComPtr<FakeDevice> dev;
    ComPtr<IUnknown> object;
    CSwitchPortFilter* filter = nullptr;
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> mc;
};

// The casts are unchecked, so p has to be a color page. An id that is not a slider gives null
// through the qobject_cast.
QSlider* Bar(IPropertyPage* p, int id) {
    return qobject_cast<QSlider*>(static_cast<CBasePropertyPage*>(static_cast<CColorPropertyPage*>(p))->Control(id));
}

}  // namespace

// Opens both pages in a real property frame and drives them with mouse and keyboard events, then
// compares three things: what the widgets show, what the filter holds and what reached the device.
TEST(ColorPage, ShowsDefaultsSwitchesPortsAndOnlyTheThumbReachesTheFilter) {
    Linked l;
    ASSERT_EQ(l.mc->Run(), S_OK);
    ASSERT_TRUE(DriverLinkExists());
    ComPtr<ISwitchPortControl> c;
    l.object.As(IID_ISwitchPortControl, c);
    c->SetBrightness(0, 1111);  // the page shows 5000 at open whatever the filter holds
    c->SetBrightness(2, 2222);
    c->SetContrast(2, 3333);
    c->SetSaturation(2, 4444);
    c->SetHue(2, 6666);
    // Five different values, so a bar wired to the wrong field can't pass the comparison after the
    // switch to port 2.
    c->SetSharpness(2, 7777);

    CAUUID pages = l.Pages();
    CPropertyFrame frame(nullptr, QStringLiteral("Switch Port Filter Properties"), l.object.Get(), pages);
    // The frame has already built its pages from the list, so the array can go.
    CoTaskMemFree(pages.pElems);
    ASSERT_EQ(frame.PageCount(), 2) << frame.Error().toStdString();
    IPropertyPage* color = frame.Page(0);
    auto* page = static_cast<CColorPropertyPage*>(static_cast<CBasePropertyPage*>(color));
    frame.Dialog()->show();
    char* title = nullptr;
    color->GetTitle(&title);
    EXPECT_STREQ(title, "Color");
    CoTaskMemFree(title);

    const int bars[5] = {kBrightnessBar, kContrastBar, kSaturationBar, kHueBar, kSharpnessBar};
    const int texts[5] = {kBrightnessText, kContrastText, kSaturationText, kHueText, kSharpnessText};
    for (int i = 0; i < 5; ++i) {
        // The brightness bar reads 5000 although the filter holds 1111 for port 0: opening the
        // page reads nothing back from the port.
        EXPECT_EQ(Bar(color, bars[i])->value(), 5000);
        EXPECT_EQ(Bar(color, bars[i])->maximum(), 9999);
        EXPECT_EQ(qobject_cast<QLabel*>(page->Control(texts[i]))->text(), "5000");
    }
    EXPECT_TRUE(qobject_cast<QRadioButton*>(page->Control(kInput1))->isChecked());
    Save(frame.Dialog(), "portmux_color_page.png");

    // "Input3" shows port 2 as the filter holds it.
    QTest::mouseClick(page->Control(kInput1 + 2), Qt::LeftButton);
    // The radio buttons have consecutive ids and ports count from 0, so kInput1 + 2 is the button
    // Input3 and selects port 2.
    EXPECT_EQ(page->CurrentPort(), 2);
    const int expect[5] = {2222, 3333, 4444, 6666, 7777};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Bar(color, bars[i])->value(), expect[i]);
        EXPECT_EQ(qobject_cast<QLabel*>(page->Control(texts[i]))->text(), QString::number(expect[i]));
    }
    EXPECT_EQ(color->IsPageDirty(), S_OK);
    Save(frame.Dialog(), "portmux_color_page_input3.png");

    // Keyboard and page steps move the trackbar but not the filter.
    QSlider* hue = Bar(color, kHueBar);
    hue->setFocus();
    QTest::keyClick(hue, Qt::Key_Right);
    QTest::keyClick(hue, Qt::Key_PageUp);
    QTest::keyClick(hue, Qt::Key_End);
    // The inequality proves that the keys did move the slider; without it the unchanged filter
    // value below would prove nothing.
    EXPECT_NE(hue->value(), 6666);
    int32_t v = 0;
    c->GetHue(2, &v);
    EXPECT_EQ(v, 6666);

    // Dragging the thumb to the right end sets 9999, never 10000.
    hue->setSliderDown(true);
    // With the slider held down, setting the position counts as a drag step, which is what the
    // page passes on to the filter.
    hue->setSliderPosition(5000);
    c->GetHue(2, &v);
    EXPECT_EQ(v, 5000);  // every move while dragging reaches it
    hue->setSliderPosition(hue->maximum());
    hue->setSliderDown(false);
    c->GetHue(2, &v);
    EXPECT_EQ(v, 9999);
    EXPECT_EQ(qobject_cast<QLabel*>(page->Control(kHueText))->text(), "9999");

    // Default: the port's five values to 5000, in the filter and on the page.
    QTest::mouseClick(page->Control(kDefaultButton), Qt::LeftButton);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Bar(color, bars[i])->value(), 5000);
    int32_t got[5];
    c->GetBrightness(2, &got[0]);
    c->GetContrast(2, &got[1]);
    c->GetSaturation(2, &got[2]);
    c->GetHue(2, &got[3]);
    c->GetSharpness(2, &got[4]);
    for (int32_t g : got) EXPECT_EQ(g, 5000);
    c->GetBrightness(0, &got[0]);
    EXPECT_EQ(got[0], 1111);  // other ports untouched
    EXPECT_EQ(color->IsPageDirty(), S_OK);
    EXPECT_EQ(color->Apply(), S_OK);  // every change has already reached the filter
    // S_OK from IsPageDirty means dirty and S_FALSE means no changes, so Apply is what resets the
    // state.
    EXPECT_EQ(color->IsPageDirty(), S_FALSE);
    EXPECT_EQ(color->Help(nullptr), E_NOTIMPL);
    EXPECT_EQ(color->TranslateAccelerator(nullptr), E_NOTIMPL);

    // The second page: seven check boxes that change nothing.
    IPropertyPage* inert = frame.Page(1);
    // The casts go from the interface to the shared base, down to the concrete page and back to
    // the base, where Control is called.
    auto* inertPage = static_cast<CBasePropertyPage*>(static_cast<CSensorRelayPropertyPage*>(
        static_cast<CBasePropertyPage*>(inert)));
    frame.Dialog()->findChild<QTabWidget*>()->setCurrentIndex(1);
    // The count is taken just before the clicks, so any command that they cause makes the two
    // numbers differ.
    const size_t commands = l.dev->log.size();
    for (int id = kSensor1; id <= kRelay3; ++id) {
        auto* box = qobject_cast<QCheckBox*>(inertPage->Control(id));
        ASSERT_NE(box, nullptr) << id;
        // The click goes to the left edge, onto the box itself. The default position is the middle
        // of the widget, which can lie beyond the label, where a check box does not react.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        EXPECT_TRUE(box->isChecked());
    }
    EXPECT_EQ(l.dev->log.size(), commands);
    Save(frame.Dialog(), "portmux_four_in_three_out_page.png");
}

// Covers the two ways a page can lack a partner: an object that does not offer the filter's
// interfaces, and a filter whose graph was never run.
TEST(ColorPage, WithoutALinkOrTheInterfacesThePageDoesNothing) {
    Linked l;  // not run: no driver link in the process
    ASSERT_FALSE(DriverLinkExists());
    HRESULT hr = S_OK;
    // Created by hand instead of through the frame, so the test controls SetObjects and Activate
    // itself. As with the filter, a temporary reference covers the query.
    CUnknown* u = CColorPropertyPage::CreateInstance(nullptr, &hr);
    ComPtr<IPropertyPage> page;
    u->NonDelegatingAddRef();
    u->NonDelegatingQueryInterface(IID_IPropertyPage, page.PutVoid());
    u->NonDelegatingRelease();
    // An object without the filter's interfaces is refused.
    ComPtr<IUnknown> device;
    l.dev->QueryInterface(IID_IUnknown, device.PutVoid());
    IUnknown* wrong = device.Get();
    EXPECT_EQ(page->SetObjects(1, &wrong), E_NOINTERFACE);
    IUnknown* right = l.object.Get();
    // The objects are handed over before Activate, and the refused attempt above does not stop a
    // later valid one.
    ASSERT_EQ(page->SetObjects(1, &right), S_OK);
    QWidget host;
    ASSERT_EQ(page->Activate(&host), S_OK);
    auto* color = static_cast<CColorPropertyPage*>(static_cast<CBasePropertyPage*>(page.Get()));
    // No range was set and nothing answers.
    EXPECT_EQ(Bar(page.Get(), kHueBar)->maximum(), 99);
    EXPECT_FALSE(qobject_cast<QRadioButton*>(color->Control(kInput1))->isChecked());
    QTest::mouseClick(color->Control(kInput1 + 1), Qt::LeftButton);
    // The second button was clicked, yet the current port stays 0 and the page is not dirty.
    EXPECT_EQ(color->CurrentPort(), 0);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    Save(&host, "portmux_color_page_unlinked.png");
    // The page takes its widgets down while host still exists, and gives up the filter after that.
    page->Deactivate();
    page->SetObjects(0, nullptr);
}
