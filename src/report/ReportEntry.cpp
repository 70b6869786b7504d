// The entry a report's caller looks up when it loads the module.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>

#include <string>

#include "report/ReportModule.h"
#include "report/ServiceReport.h"

namespace {

// Fonts and the PDF writer need a QGuiApplication. bms-cli's report makes none, so that
// bms-cli itself never links Qt's GUI: the first report makes one on the offscreen platform,
// which needs no display, and it lives as long as the program.
bool HaveGuiApplication(std::string& error) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        return true;
    }
    if (QCoreApplication::instance() != nullptr) {
        error =
            "The report needs Qt's GUI application, and this program has already made "
            "another kind.";
        return false;
    }
    static int argc = 3;
    static char name[] = "bms-report";
    static char option[] = "-platform";
    static char platform[] = "offscreen";
    static char* argv[] = {name, option, platform, nullptr};
    static QGuiApplication* application = new QGuiApplication(argc, argv);
    return application != nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool BmsWriteServiceReport(
    const bms::service::ReportContent* content, const char* path, std::string* error) {
    std::string ignored;
    std::string& message = error != nullptr ? *error : ignored;
    if (content == nullptr || path == nullptr) {
        message = "The report has no content or no file to go to.";
        return false;
    }
    if (!HaveGuiApplication(message)) {
        return false;
    }
    return bms::report::WriteServiceReport(*content, QString::fromUtf8(path), message);
}
