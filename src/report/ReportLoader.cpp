// Finds and loads the service report's module; Qt Core only, so that a program that never
// prints a report loads nothing of Qt's painting.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

#include "report/ReportModule.h"

namespace bms::report {

WriteReportFunction LoadReportModule(std::string& error) {
    QStringList candidates;
    // bms-cli's report makes no application (the module makes its own), so the program's
    // folder is known only where there is one; the build tree's path stands in for it there.
    if (QCoreApplication::instance() != nullptr) {
        candidates << QDir(QCoreApplication::applicationDirPath()).filePath("bms-report.so");
    }
    candidates << QStringLiteral(BMS_REPORT_MODULE_BUILD_PATH)
               << QStringLiteral(BMS_REPORT_MODULE_INSTALL_PATH);
    for (const QString& path : candidates) {
        if (!QFileInfo::exists(path)) {
            continue;
        }
        // Never unloaded: a report may be written again, and the application the module
        // made lives as long as the program.
        QLibrary library(path);
        const auto write =
            reinterpret_cast<WriteReportFunction>(library.resolve(kWriteReportSymbol));
        if (write == nullptr) {
            error = "The report module cannot be loaded: " + library.errorString().toStdString();
            return nullptr;
        }
        return write;
    }
    error = "The report module is missing: " + candidates.constLast().toStdString();
    return nullptr;
}

}  // namespace bms::report
