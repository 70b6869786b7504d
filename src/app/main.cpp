#include <QApplication>

#include "app/AppSettings.h"
#include "app/CBMSApp.h"
#include "app/CBMSDlg.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // Only the name: a display name would be appended to every window's caption.
    QApplication::setApplicationName(QString::fromUtf8(bms::app::kApplicationName));
    QApplication::setApplicationVersion(QStringLiteral("1.3"));
    QApplication::setDesktopFileName(QStringLiteral("bms-monitor"));
    bms::app::InstallFontSubstitutions();
    bms::app::CBMSApp app;
    return app.InitInstance(QApplication::arguments());
}
