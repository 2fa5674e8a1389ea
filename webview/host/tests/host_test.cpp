// The host program's start, in process: a refused link starts nothing; a
// control that is not registered is named; a good link opens the 800 x 630
// window, whose control reaches the recorder the link names.
#include "webview/host/host_window.h"

#include "platform/com/runtime.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"
#include "platform/msgbox/message_box.h"
#include "webview/tests/fake_recorder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "linkview_host_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

class LinkviewHost : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        com::SetClassStore(&store_);
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDOK;
        });
    }
    void TearDown() override {
        setMessageBoxHandlerForTesting(nullptr);
        com::SetClassStore(nullptr);
    }
    void Register() {
        std::string why;
        ASSERT_EQ(com::RegisterServerModule(KX_TEST_LINKVIEW_LIBRARY, false, &why), com::S_OK) << why;
    }
    std::string Link() { return "linkview:?ServerIP=127.0.0.1&Port=" + std::to_string(recorder_.Port()); }

    platform::test::TempDir dir_{"lv-host"};
    platform::Registry store_{dir_ / "registry.dat"};
    std::vector<std::string> boxes_;
    // One camera without a picture: the viewer connects and polls.
    linkview::test::FakeRecorder recorder_{linkview::test::StandardText(1, [](int) { return "<1,1><0,0>"; }),
                                           [](const std::string&) { return linkview::test::FakeRecorder::Response{404, {}, -1}; }};
};

TEST_F(LinkviewHost, RefusedLinkNamesTheParameterAndStartsNothing) {
    Register();
    int code = 0;
    EXPECT_EQ(OpenLinkviewHost(Link() + "&Port=81", &code), nullptr);
    EXPECT_EQ(code, 2);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "This link cannot be opened: Port: given more than once.");
    EXPECT_EQ(OpenLinkviewHost("linkview:?ServerIP=evil.example%2F..&Port=80", &code), nullptr);
    EXPECT_NE(boxes_.back().find("ServerIP: is not a host name or address"), std::string::npos) << boxes_.back();
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
    EXPECT_TRUE(recorder_.FirstLines().empty());  // no control came to life to ask
}

TEST_F(LinkviewHost, ControlNotRegisteredIsNamed) {
    int code = 0;
    EXPECT_EQ(OpenLinkviewHost(Link(), &code), nullptr);
    EXPECT_EQ(code, 1);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].find("not registered"), std::string::npos) << boxes_[0];
    EXPECT_NE(boxes_[0].find("0x80040154"), std::string::npos) << boxes_[0];
}

TEST_F(LinkviewHost, GoodLinkOpensTheWindowAndReachesTheRecorder) {
    Register();
    int code = -1;
    std::unique_ptr<CLinkviewHostWindow> w = OpenLinkviewHost(Link() + "&Quality=0", &code);
    ASSERT_TRUE(w) << (boxes_.empty() ? "" : boxes_[0]);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(w->windowTitle().toStdString(), "Linkview Control - 127.0.0.1:" + std::to_string(recorder_.Port()));
    EXPECT_EQ(w->size(), QSize(800, 630));
    ASSERT_TRUE(w->Canvas());
    EXPECT_EQ(w->Canvas()->parentWidget(), w.get());
    EXPECT_EQ(w->Canvas()->size(), QSize(800, 630));
    // The probe and the exchange run on the control's worker; the GUI thread
    // goes on delivering what it posts.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool reached = false;
    while (!reached && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        reached = recorder_.Count("$$C") > 0;
    }
    EXPECT_TRUE(reached);
    EXPECT_TRUE(boxes_.empty()) << boxes_[0];
    w->close();  // stops the control's worker before the window goes
    EXPECT_EQ(w->Canvas(), nullptr);
    w.reset();
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

}  // namespace
