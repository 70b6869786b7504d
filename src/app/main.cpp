#include <QApplication>
#include <QString>
#include <QStringList>

#include "app/AppSettings.h"
#include "app/CBMSApp.h"
#include "app/CBMSDlg.h"
#include "app/StopSignalWatcher.h"

int main(int argc, char* argv[]) {
    {
        // --help, --version and a wrong option are answered before QApplication exists, so
        // that they need no display.
        QStringList arguments;
        for (int i = 0; i < argc; ++i) {
            arguments.push_back(QString::fromLocal8Bit(argv[i]));
        }
        const bms::app::StartOptions options = bms::app::ParseStartOptions(arguments);
        if (!options.valid) {
            return bms::app::EndWithoutWindow(options);
        }
    }
    QApplication application(argc, argv);
    // Only the name: a display name would be appended to every window's caption.
    QApplication::setApplicationName(QString::fromUtf8(bms::app::kApplicationName));
    QApplication::setApplicationVersion(QStringLiteral("1.3"));
    QApplication::setDesktopFileName(QStringLiteral("bms-monitor"));
    bms::app::InstallFontSubstitutions();
    bms::app::CBMSApp app;
    const int status = app.InitInstance(QApplication::arguments());
    if (app.StopSignal() != 0) {
        bms::app::StopSignalWatcher::EndBySignal(app.StopSignal());
    }
    return status;
}
