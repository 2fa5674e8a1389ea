// The recorder's page for the viewer and its template entries: the network
// page's three-pass rewrite edits exactly the object's parameter lines, and
// the script that builds the viewer's link holds none of them.
#include "recorder/setup/web_pages.h"

#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

TEST(LinkviewPage, RewriteEditsTheParameterLinesOnly) {
    const std::string page = platform::test::ReadText(KX_TEST_PAGE);
    ASSERT_FALSE(page.empty());
    std::string text = RewriteLinkviewParam(page, "Quality", "55");
    text = RewriteLinkviewParam(text, "ServerIP", "192.168.7.9");
    text = RewriteLinkviewParam(text, "Port", "8088");
    const std::vector<std::string> before = Lines(page), after = Lines(text);
    ASSERT_EQ(before.size(), after.size());
    std::vector<std::string> changed;
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i]) changed.push_back(after[i]);
    EXPECT_EQ(changed, (std::vector<std::string>{"<param name=\"ServerIP\" value= \"192.168.7.9\">",
                                                 "<param name=\"Port\" value= \"8088\">",
                                                 "<param name=\"Quality\" value= \"55\">"}));

    // One object line, every property once, the link and the cabinet.
    int objects = 0;
    for (const std::string& l : before) {
        const size_t id = l.find("id"), tag = l.find("Linkview");
        if (id != std::string::npos && id > 0 && tag != std::string::npos && tag > id) ++objects;
    }
    EXPECT_EQ(objects, 1);
    for (const char* p : {"id", "ServerIP", "Port", "Quality", "TimeOut", "BkgColor", "FrgColor"})
        EXPECT_NE(page.find(std::string("<param name=\"") + p + "\" value= \""), std::string::npos) << p;
    EXPECT_NE(page.find("id=\"linkview-open\""), std::string::npos);
    EXPECT_NE(page.find("href=\"Linkview.cab\""), std::string::npos);
    // The script reads the parameters; none of its lines is a parameter line.
    const size_t script = page.find("<script>"), end = page.find("</script>");
    ASSERT_NE(script, std::string::npos);
    EXPECT_GT(script, page.find("</object>"));
    EXPECT_EQ(page.substr(script, end - script).find("param name"), std::string::npos);
    EXPECT_NE(page.substr(script, end - script).find("encodeURIComponent"), std::string::npos);
}

TEST(LinkviewPage, TemplateInstallsTheCabinetAndRewritesThePage) {
    WebcamTemplate t;
    std::string why;
    ASSERT_TRUE(ReadWebcamTemplate(KX_TEST_TEMPLATE, &t, &why)) << why;
    EXPECT_EQ(t.dir, "WebCam/");
    EXPECT_EQ(t.files, (std::vector<std::string>{"Linkview.cab", "index.htm"}));
    EXPECT_EQ(t.pages, (std::vector<std::string>{"index.htm"}));
}

}  // namespace
