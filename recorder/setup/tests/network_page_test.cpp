/*
 * Runs the network settings page against a private settings store and program folder: values are
 * loaded, controls are changed by their numeric ids, and RunUpdate() is called as the save step.
 * An update first checks the input, then stores the values, then rebuilds the web pages from a
 * template, and the tests stop it at each of these stages to see what was kept. Message boxes
 * collected by the fixture show whether a stage complained. The sealing of the DynDNS password is
 * also tested on its own, with its own key file.
 */
#include "recorder/setup/network_page.h"

#include "page_test_env.h"
#include "recorder/core/reg_values.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class NetworkPage : public PageTest {
protected:
    FNetworkSetting::Options Options() {
        FNetworkSetting::Options o;
        o.cameraCount = 4;
        o.appDir = dir.path() / "app";
        o.hostAddresses = {"192.168.1.5", "10.0.0.2"};
        return o;
    }
    // Builds the smallest template an update accepts: one page with three parameters, and the list
    // file naming the source folder and that page. Tests that leave this call out have no
    // template, since the program folder starts empty.
    void WriteTemplate() {
        fs::create_directories(dir.path() / "app" / "WebCam");
        std::ofstream(dir.path() / "app" / "WebCam" / "index.htm")
            << "<object id=\"Linkview\">\n<param name=\"ServerIP\" value= \"x\">\n"
               "<param name=\"Port\" value= \"1\">\n<param name=\"Quality\" value= \"1\">\n</object>\n";
        std::ofstream(dir.path() / "app" / "Webcam.bin")
            << "[source]\ndir=WebCam\\\nn=1\n0=index.htm\n[UpdateHTML]\nn=1\n0=index.htm\n";
    }
};

TEST_F(NetworkPage, LoadsDefaultsAndTheHostAddresses) {
    FNetworkSetting page(Options());
    // Selecting the page by message fills the controls; the other tests call Load() directly.
    page.OnPageMessage(setuppage::kMessage, setuppage::kSelect, 1);
    EXPECT_EQ(page.ServerCombo()->count(), 2);
    EXPECT_EQ(page.ServerCombo()->itemText(0).toStdString(), "192.168.1.5");
    EXPECT_EQ(page.Edit(1212)->text().toStdString(), (dir.path() / "app" / "history.log").string());
    EXPECT_EQ(page.Edit(1027)->text().toStdString(), (dir.path() / "app" / "WebCam").string());
    EXPECT_EQ(page.Edit(1028)->text(), "80");
    EXPECT_EQ(page.Edit(1029)->text(), "9090");
    // With no camera offered "All" is unchecked; boxes 5-16 are disabled.
    EXPECT_FALSE(page.AllBox()->isChecked());
    EXPECT_TRUE(page.CameraBox(3)->isEnabled());
    EXPECT_FALSE(page.CameraBox(4)->isEnabled());
    EXPECT_FALSE(page.Box(1091)->isChecked());
    page.show();
    SaveScreen(&page, "network");
}

TEST_F(NetworkPage, CameraBoxesAndAll) {
    // One bit per camera: 0xF sets bits 0 to 3, which are all four cameras of Options(), so "All"
    // starts checked.
    RegSetInt("Network", "camera", 0xF);
    FNetworkSetting page(Options());
    page.Load();
    EXPECT_TRUE(page.AllBox()->isChecked());
    page.CameraBox(1)->click();
    EXPECT_FALSE(page.AllBox()->isChecked());
    EXPECT_TRUE(page.UpdateButton()->isEnabled());
    // "All" follows the single boxes: it drops out when one is cleared and returns once the four
    // are checked again.
    page.CameraBox(1)->click();
    EXPECT_TRUE(page.AllBox()->isChecked());
    page.AllBox()->click();
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(page.CameraBox(i)->isChecked());
    page.AllBox()->click();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(page.CameraBox(i)->isChecked());
    // "All" reaches only the cameras that exist; the fifth box stays unchecked.
    EXPECT_FALSE(page.CameraBox(4)->isChecked());
}

TEST_F(NetworkPage, UpdateWritesEveryValueAndRebuildsThePages) {
    WriteTemplate();
    FNetworkSetting page(Options());
    page.Load();
    page.ServerCombo()->setEditText("cam.example");
    page.CameraBox(0)->click();
    page.CameraBox(2)->click();
    page.Box(1091)->click();
    page.Box(1211)->click();
    page.Edit(1028)->setText("8080");
    page.Edit(1029)->setText("9000");
    page.Edit(1384)->setText("me.dyn.example");
    page.Edit(1051)->setText("dns-secret");
    page.RunUpdate();
    // The streamed boxes.front() is evaluated only when the check fails, that is when boxes has an
    // entry.
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_EQ(RegString("Network", "ServerName"), "cam.example");
    // Boxes 0 and 2 were clicked on from an empty mask: 1 + 4 = 5.
    EXPECT_EQ(RegInt("Network", "camera", -1), 5);
    // The test never touches the quality, so 40 is the page's default being written along with the
    // rest.
    EXPECT_EQ(RegInt("Network", "quality", -1), 40);
    EXPECT_EQ(RegInt("Network\\WebCam", "enable", -1), 1);
    EXPECT_EQ(RegInt("Network\\WebCam", "port", -1), 8080);
    EXPECT_EQ(RegInt("Network\\RemoteView", "enable", -1), 1);
    EXPECT_EQ(RegInt("Network\\Multicast", "enable", -1), 1);
    EXPECT_EQ(RegInt("Network\\RemoteView", "port", -1), 9000);
    EXPECT_EQ(RegString("Network\\dyndns", "domain1"), "me.dyn.example");
    // The password is sealed, never in clear, and never shown again.
    const std::string stored = RegString("Network\\dyndns", "passwd1");
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(stored.rfind("KXS1:", 0), 0u);
    EXPECT_EQ(stored.find("dns-secret"), std::string::npos);
    std::string plain;
    // The test did not create dyndns.key; the update did. Opening the stored text with that file
    // proves that the two belong together.
    EXPECT_TRUE(OpenDynDnsPassword((dir.path() / "app" / "dyndns.key").string(), stored, &plain));
    EXPECT_EQ(plain, "dns-secret");
    struct stat st {};
    ASSERT_EQ(stat((dir.path() / "app" / "dyndns.key").c_str(), &st), 0);
    // The mask removes the file type bits; what is left must be read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Reloading empties the password edit, which sets up the second update below, where the edit
    // is still empty.
    page.Load();
    EXPECT_TRUE(page.Edit(1051)->text().isEmpty());
    // The page of the web root carries the values.
    std::ifstream root(fs::path(page.Edit(1027)->text().toStdString()) / "index.htm");
    const std::string page1((std::istreambuf_iterator<char>(root)), {});
    // The template held "x" and "1" here, so these values can only come from the update.
    EXPECT_NE(page1.find("value= \"cam.example\""), std::string::npos);
    EXPECT_NE(page1.find("value= \"8080\""), std::string::npos);
    EXPECT_FALSE(page.UpdateButton()->isEnabled());
    // An empty edit keeps the stored password; unchecking remote view also
    // writes 0 to the discovery responder.
    page.Box(1211)->click();
    page.RunUpdate();
    EXPECT_EQ(RegString("Network\\dyndns", "passwd1"), stored);
    EXPECT_EQ(RegInt("Network\\Multicast", "enable", -1), 0);
}

TEST_F(NetworkPage, RefusedValuesSaveNothing) {
    WriteTemplate();
    FNetworkSetting page(Options());
    page.Load();
    struct Case {
        const char* name;
        int edit;  // 0: the server combo
        const char* text;
    } cases[] = {
        {"markup in the server name", 0, "x\"><script>alert(1)</script>"},
        {"blank in the server name", 0, "my host"},
        {"port 0", 1028, "0"},
        {"remote port out of range", 1029, "70000"},
    };
    for (const Case& c : cases) {
        // Loading again puts valid values back, so each case has exactly one bad entry and one box
        // to expect.
        page.Load();
        boxes.clear();
        if (c.edit == 0)
            page.ServerCombo()->setEditText(c.text);
        else
            page.Edit(c.edit)->setText(c.text);
        page.MarkChanged();
        page.RunUpdate();
        EXPECT_EQ(boxes.size(), 1u) << c.name;
        EXPECT_TRUE(page.UpdateButton()->isEnabled()) << c.name;
        // The default "none" comes back only if the value was never written. In the port cases the
        // server name itself is acceptable, so this also shows that checking is finished before
        // the first value is stored.
        EXPECT_EQ(RegString("Network", "ServerName", "none"), "none") << c.name;
    }
}

TEST_F(NetworkPage, MissingTemplateLeavesUpdateEnabledAfterSaving) {
    FNetworkSetting page(Options());
    page.Load();
    page.ServerCombo()->setEditText("10.0.0.2");
    page.MarkChanged();
    page.RunUpdate();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("Webcam.bin"), std::string::npos);
    // Values are stored before the pages are rebuilt, so a failed rebuild does not undo them. The
    // button stays enabled and the update can be run again.
    EXPECT_EQ(RegString("Network", "ServerName"), "10.0.0.2");
    EXPECT_TRUE(page.UpdateButton()->isEnabled());
}

TEST_F(NetworkPage, DefaultKeepsTheOtherValues) {
    RegSetString("Network", "ServerName", "keep.example");
    RegSetInt("Network", "camera", 3);
    RegSetInt("Network\\WebCam", "port", 81);
    FNetworkSetting page(Options());
    page.Load();
    // Default resets the ports and switches the three boxes on, but leaves server name and cameras
    // alone. The stored port 81 shows as 80 afterwards, and the change still waits for an update.
    page.DefaultButton()->click();
    EXPECT_EQ(page.Edit(1028)->text(), "80");
    EXPECT_EQ(page.Edit(1029)->text(), "9090");
    EXPECT_TRUE(page.Box(1091)->isChecked());
    EXPECT_TRUE(page.Box(1311)->isChecked());
    EXPECT_TRUE(page.Box(1211)->isChecked());
    EXPECT_EQ(page.ServerCombo()->currentText(), "keep.example");
    EXPECT_TRUE(page.CameraBox(0)->isChecked() && page.CameraBox(1)->isChecked());
    EXPECT_TRUE(page.UpdateButton()->isEnabled());
}

TEST(DynDnsPassword, StoredFormsThatNeverOpen) {
    platform::test::TempDir dir("kx-dyndns");
    const std::string key = (dir.path() / "k.key").string();
    std::string stored, plain;
    ASSERT_TRUE(SealDynDnsPassword(key, "pw", &stored));
    // In turn: clear text without a prefix, a prefix with nothing after it, a prefix with junk, a
    // sealed text cut short by four characters, and a sealed text under another prefix.
    for (const std::string& bad : {std::string("pw"), std::string("KXS1:"), std::string("KXS1:!!!!"),
                                  stored.substr(0, stored.size() - 4), "KXS2:" + stored.substr(5)}) {
        EXPECT_FALSE(OpenDynDnsPassword(key, bad, &plain)) << bad;
        EXPECT_TRUE(plain.empty());
    }
    // Empty stands for no password in both directions: it opens successfully as empty, and sealing
    // it clears the earlier sealed text from stored.
    EXPECT_TRUE(OpenDynDnsPassword(key, "", &plain));
    EXPECT_TRUE(SealDynDnsPassword(key, "", &stored));
    EXPECT_TRUE(stored.empty());
}

}  // namespace
