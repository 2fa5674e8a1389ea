// Host names and addresses: what a link or a page may name as a server.
#include "platform/net/host_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(HostName, NamesAndAddressesAndWhatIsNeither) {
    const std::string label(63, 'a');
    const std::vector<std::string> good = {"127.0.0.1", "::1", "fe80::1", "recorder", "cam-1.example.",
                                           "xn--bcher-kva.example",
                                           label + "." + label + "." + label + "." + label};  // 255: no cap of its own
    for (const std::string& s : good) EXPECT_TRUE(platform::IsHostNameOrAddress(s)) << s;
    const std::vector<std::string> bad = {"", ".", "a..b", "-a", "a-", std::string(64, 'a'), "a b", "a/b",
                                          "a:80", "[::1]", "a\"b", std::string("a\0b", 3), "host\r\n"};
    for (const std::string& s : bad) EXPECT_FALSE(platform::IsHostNameOrAddress(s)) << s;
}
