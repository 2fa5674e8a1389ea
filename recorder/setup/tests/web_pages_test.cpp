#include "recorder/setup/web_pages.h"

#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A page of the web root: each parameter line has one blank after its last
// "=", which the rewrite keeps.
const char* const kPage =
    "<html>\r\n"
    "<object id=\"Linkview1\" classid=\"clsid:Linkview\">\r\n"
    "<param name=\"ServerIP\" value= \"old-host\">\r\n"
    "<param name=\"Port\" value= \"8080\">\r\n"
    "<param name=\"Quality\" value= \"10\">\r\n"
    "<param name=\"TimeOut\" value= \"5000\">\r\n"
    "</object>\r\n"
    "<param name=\"Port\" value= \"1\">\r\n"
    "<object id=\"Linkview2\" classid=\"clsid:Linkview\">\r\n"
    "<param name=\"Port\" value= \"2\">\r\n"
    "</object>\r\n";

TEST(LinkviewRewrite, TableOfLines) {
    struct Case {
        const char* name;
        std::string page, param, value, expected;
    } cases[] = {
        {"first param line after the object tag", "<o id=\"Linkview\">\n<param name=\"Port\" value= \"1\">\n", "Port",
         "80", "<o id=\"Linkview\">\n<param name=\"Port\" value= \"80\">\n"},
        {"only the first match after each tag",
         "x id=Linkview\n<param name=\"Port\" value= \"1\">\n<param name=\"Port\" value= \"2\">\n", "Port", "9",
         "x id=Linkview\n<param name=\"Port\" value= \"9\">\n<param name=\"Port\" value= \"2\">\n"},
        {"a second object gets its own", "a id=Linkview\n param name=Port = x>\nb id=Linkview\n param name=Port = y>\n",
         "Port", "7", "a id=Linkview\n param name=Port = \"7\">\nb id=Linkview\n param name=Port = \"7\">\n"},
        {"lines before the match are copied", "a id=Linkview\nother\n param name=Q = \"1\">\n", "Q", "5",
         "a id=Linkview\nother\n param name=Q = \"5\">\n"},
        {"no tag: nothing rewritten, newline added", "<param name=\"Port\" value= \"1\">", "Port", "9",
         "<param name=\"Port\" value= \"1\">\n"},
        {"id at position 0 is not a tag", "id Linkview\n param name=Port = \"1\">\n", "Port", "9",
         "id Linkview\n param name=Port = \"1\">\n"},
        {"Linkview before id is not a tag", "xLinkview id\n param name=Port = \"1\">\n", "Port", "9",
         "xLinkview id\n param name=Port = \"1\">\n"},
        {"the tag line itself is never rewritten", " id=Linkview param name=Port = \"1\">\n", "Port", "9",
         " id=Linkview param name=Port = \"1\">\n"},
        {"param name at 0 does not count", "a id=Linkview\nparam name=Port = \"1\">\n", "Port", "9",
         "a id=Linkview\nparam name=Port = \"1\">\n"},
        {"name before param name does not count", "a id=Linkview\n Port param name = \"1\">\n", "Port", "9",
         "a id=Linkview\n Port param name = \"1\">\n"},
        {"case-sensitive", "a id=LINKVIEW\n param name=Port = \"1\">\n", "Port", "9",
         "a id=LINKVIEW\n param name=Port = \"1\">\n"},
        {"no '=': copied, still looking", "a id=Linkview\n param name Port>\n param name=Port = \"1\">\n", "Port",
         "9", "a id=Linkview\n param name Port>\n param name=Port = \"9\">\n"},
        {"'>' before the kept character: copied", "a id=Linkview\n param name=Port > =x\n", "Port", "9",
         "a id=Linkview\n param name=Port > =x\n"},
        {"'=' at the end of the line: copied", "a id=Linkview\n param name=Port=\n", "Port", "9",
         "a id=Linkview\n param name=Port=\n"},
        {"empty page", "", "Port", "9", ""},
        {"CR kept before the newline", "a id=Linkview\r\n param name=Port = \"1\">\r\n", "Port", "9",
         "a id=Linkview\r\n param name=Port = \"9\">\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RewriteLinkviewParam(c.page, c.param, c.value), c.expected) << c.name;
}

TEST(LinkviewRewrite, ThreeParametersOfARealPage) {
    std::string page = RewriteLinkviewParam(kPage, "Quality", "40");
    page = RewriteLinkviewParam(page, "ServerIP", "cam.example");
    page = RewriteLinkviewParam(page, "Port", "80");
    EXPECT_NE(page.find("<param name=\"ServerIP\" value= \"cam.example\">\r\n"), std::string::npos);
    EXPECT_NE(page.find("<param name=\"Quality\" value= \"40\">\r\n"), std::string::npos);
    EXPECT_NE(page.find("<param name=\"Port\" value= \"80\">\r\n"), std::string::npos);
    EXPECT_NE(page.find("<param name=\"TimeOut\" value= \"5000\">"), std::string::npos);  // kept
    // Outside an object nothing changes; the second object gets its own.
    EXPECT_NE(page.find("</object>\r\n<param name=\"Port\" value= \"1\">"), std::string::npos);
    EXPECT_NE(page.find("Linkview2\" classid=\"clsid:Linkview\">\r\n<param name=\"Port\" value= \"80\">"),
              std::string::npos);
}

TEST(WebPageNames, SafeRelativeNamesOnly) {
    struct Case {
        const char* name;
        bool ok;
        const char* out;
    } cases[] = {
        {"index.htm", true, "index.htm"},  {"img\\redirect.gif", true, "img/redirect.gif"},
        {"a/b/c.jpg", true, "a/b/c.jpg"},  {"", false, ""},
        {"..\\x.htm", false, ""},          {"a/../../x", false, ""},
        {"/etc/passwd", false, ""},        {"\\x.htm", false, ""},
        {"C:\\x.htm", false, ""},          {"a//b", false, ""},
        {"dir/", false, ""},               {"..", false, ""},
        {"a..b.htm", true, "a..b.htm"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(SafeRelativeName(c.name, &out), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(out, c.out);
        }
    }
}

TEST(WebPageNames, ServerNameIsAHostOrAnAddress) {
    for (const char* good : {"", "recorder", "cam-1.example.org", "192.168.1.20", "::1", "fe80::1", "example.org."})
        EXPECT_TRUE(ValidServerName(good)) << good;
    for (const char* bad : {"a\"><script>", "host name", "-lead.example", "trail-.example", "a..b", "x/y",
                            "evil\"onload=\"x", "ü.example"})
        EXPECT_FALSE(ValidServerName(bad)) << bad;
    EXPECT_TRUE(ValidServerName(std::string(63, 'a')));
    EXPECT_FALSE(ValidServerName(std::string(64, 'a')));  // a label of 64
    EXPECT_FALSE(ValidServerName(std::string(32, 'a') + "." + std::string(32, 'b')));  // 65 in all
}

class WebRoot : public ::testing::Test {
protected:
    void SetUp() override {
        write(app / "WebCam" / "index.htm", kPage);
        write(app / "WebCam" / "img" / "redirect.gif", "GIF89a");
        write(app / "Webcam.bin",
              "[source]\r\ndir=WebCam\\\r\nn=2\r\n0=img\\redirect.gif\r\n1=index.htm\r\n"
              "[UpdateHTML]\r\nn=1\r\n0=index.htm\r\n");
    }
    WebcamTemplate Template() {
        WebcamTemplate t;
        std::string why;
        EXPECT_TRUE(ReadWebcamTemplate(app / "Webcam.bin", &t, &why)) << why;
        return t;
    }
    bool Rebuild(const WebcamTemplate& t) {
        WebPageValues v;
        v.quality = 40;
        v.serverName = "192.168.1.5";
        v.port = 8081;
        return RebuildWebPages(app, t, root, v, [this](int e, const std::string& p) { failures.emplace_back(e, p); });
    }
    platform::test::TempDir dir{"kx-webroot"};
    fs::path app = dir.path() / "app";
    fs::path root = dir.path() / "www";
    std::vector<std::pair<int, std::string>> failures;
};

TEST_F(WebRoot, InstallsMissingFilesAndRewritesPagesNeverTheSources) {
    ASSERT_TRUE(Rebuild(Template()));
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(fs::is_directory(root / "Capture"));
    EXPECT_EQ(read(root / "img" / "redirect.gif"), "GIF89a");
    const std::string page = read(root / "index.htm");
    EXPECT_NE(page.find("value= \"192.168.1.5\""), std::string::npos);
    EXPECT_NE(page.find("value= \"8081\""), std::string::npos);
    EXPECT_EQ(read(app / "WebCam" / "index.htm"), kPage);  // the installation's copy stays
    // A page of the web root is rewritten, never replaced by the source; an
    // installed file is never overwritten.
    write(root / "index.htm", "<x id=Linkview>\n<param name=\"Port\" value= \"1\">\nmine\n");
    write(root / "img" / "redirect.gif", "custom");
    ASSERT_TRUE(Rebuild(Template()));
    EXPECT_EQ(read(root / "index.htm"), "<x id=Linkview>\n<param name=\"Port\" value= \"8081\">\nmine\n");
    EXPECT_EQ(read(root / "img" / "redirect.gif"), "custom");
    // No temporary file is left in the web root.
    for (const auto& e : fs::recursive_directory_iterator(root))
        EXPECT_EQ(e.path().filename().string().find("~"), std::string::npos) << e.path();
}

TEST_F(WebRoot, MissingSourcesAndUnwritableRootsAreReportedAndSkipped) {
    fs::remove(app / "WebCam" / "img" / "redirect.gif");
    fs::remove(app / "WebCam" / "index.htm");
    ASSERT_TRUE(Rebuild(Template()));
    // Both files to install, then the page to rewrite (skipped).
    ASSERT_EQ(failures.size(), 3u);
    for (const auto& f : failures) EXPECT_EQ(f.first, 66);
    EXPECT_FALSE(fs::exists(root / "index.htm"));
    // A root that cannot be made stops everything with 53.
    failures.clear();
    write(dir.path() / "file", "x");
    root = dir.path() / "file" / "www";
    EXPECT_FALSE(Rebuild(Template()));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, 53);
}

TEST_F(WebRoot, APageThatCannotBeReplacedStaysAsItWas) {
    fs::create_directories(root);
    write(root / "index.htm", "<x id=Linkview>\n<param name=\"Port\" value= \"1\">\n");
    ASSERT_EQ(chmod(root.c_str(), 0555), 0);
    if (::access(root.c_str(), W_OK) == 0) GTEST_SKIP() << "running with rights over every folder";
    EXPECT_TRUE(Rebuild(Template()));
    chmod(root.c_str(), 0755);
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures.back().first, 67);
    EXPECT_EQ(read(root / "index.htm"), "<x id=Linkview>\n<param name=\"Port\" value= \"1\">\n");
}

TEST_F(WebRoot, TemplatesWithUnsafeNamesOrCountsAreRefusedWhole) {
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"parent in a source name", "[source]\nn=1\n0=..\\..\\etc\\passwd\n"},
        {"absolute page", "[source]\nn=0\n[UpdateHTML]\nn=1\n0=/etc/hosts\n"},
        {"dir climbing out", "[source]\ndir=..\\\nn=1\n0=x.htm\n"},
        {"absolute dir", "[source]\ndir=/tmp/\nn=1\n0=x.htm\n"},
        {"missing name", "[source]\nn=2\n0=a.htm\n"},
        {"negative count", "[source]\nn=-1\n"},
        {"huge count", "[UpdateHTML]\nn=100000\n"},
    };
    for (const Case& c : cases) {
        write(app / "bad.bin", c.text);
        WebcamTemplate t;
        std::string why;
        EXPECT_FALSE(ReadWebcamTemplate(app / "bad.bin", &t, &why)) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
    }
    write(app / "empty.bin", "");
    WebcamTemplate t;
    EXPECT_TRUE(ReadWebcamTemplate(app / "empty.bin", &t, nullptr));
    EXPECT_TRUE(t.files.empty() && t.pages.empty());
}

}  // namespace

namespace {
TEST(WebcamTemplateAsset, TheInstalledTemplateReads) {
    WebcamTemplate t;
    std::string why;
    EXPECT_TRUE(ReadWebcamTemplate(KX_WEBCAM_TEMPLATE, &t, &why)) << why;
    EXPECT_EQ(t.dir, "WebCam/");
}
}  // namespace
