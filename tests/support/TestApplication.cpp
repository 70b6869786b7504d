/*
 * Creates one QApplication on the first call and leaves it allocated; argc and argv are static
 * because Qt keeps references to them.
 */
#include "TestApplication.h"

#include <QApplication>

#include "app/AppSettings.h"
#include "app/CBMSDlg.h"

namespace bms::testsupport {

void EnsureApplication() {
    if (QApplication::instance() != nullptr) {
        return;
    }
    static int argc = 1;
    static char name[] = "bms-tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(app::kApplicationName));
    app::InstallFontSubstitutions();
}

}  // namespace bms::testsupport
