// The entry the main window looks up when it loads the module.

#include "trends/TrendsWindow.h"

extern "C" __attribute__((visibility("default"))) bms::trends::TrendsView* BmsCreateTrendsView(
    const bms::trends::TrendsSetup* setup, QWidget* parent) {
    return new bms::trends::TrendsWindow(*setup, parent);
}
