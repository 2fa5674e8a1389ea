// The devices' tests run with an application object, as in the recorder:
// serial ports watch their lines through Qt's event dispatcher.

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
