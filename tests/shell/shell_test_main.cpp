// The widget tests' entry: the application in Qt's own style and palette.
#include "tests/shell/widget_test_main.h"

int main(int argc, char** argv) { return qv::test::RunWidgetTests(argc, argv); }
