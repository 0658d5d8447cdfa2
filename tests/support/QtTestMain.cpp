// gtest main for widget tests: the program's own application object (fonts and
// the key filter) exists before any test, on the offscreen platform unless the
// caller chose another.
#include "CMyQuilApp.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    CMyQuilApp app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
