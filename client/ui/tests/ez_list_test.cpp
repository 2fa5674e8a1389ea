#include "client/ui/ez_list.h"
#include <gtest/gtest.h>
#include <QApplication>
TEST(EzList, Builds) {
    static int argc = 1; static char n[] = "t"; static char* argv[] = {n, nullptr};
    QApplication app(argc, argv);
    fl::CEzListCtrl l;
    EXPECT_EQ(l.Options(), 0x793Fu);
}
