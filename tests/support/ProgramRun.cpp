/*
 * Runs a program as a child process and gathers its exit code and both output streams, waiting no
 * longer than set bounds.
 */
#include "ProgramRun.h"

#include <QCoreApplication>
#include <QProcess>

namespace bms::testsupport {

void EnsureCoreApplication() {
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    // QCoreApplication keeps references to argc and argv, so they need static storage to outlive
    // this call.
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

ProgramRun RunProgram(const QString& program, const QStringList& args,
                      const QProcessEnvironment& environment, const QByteArray& input,
                      int limitMs) {
    EnsureCoreApplication();
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, args);
    ProgramRun run;
    if (!process.waitForStarted(10000)) {
        return run;
    }
    if (!input.isEmpty()) {
        process.write(input);
    }
    // Without this, a program that reads its input to the end would block until the limit.
    process.closeWriteChannel();
    run.finished = process.waitForFinished(limitMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    // A killed process ends as a crash exit, so a timed-out run gets -1 too.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

}  // namespace bms::testsupport
