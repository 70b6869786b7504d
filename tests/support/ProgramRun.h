#pragma once

// A program the tests start as a user would, with a bound on how long it may take: a run that
// outlives it is a hang, killed and reported as not finished.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <string>

namespace bms::testsupport {

struct ProgramRun {
    bool finished = false;
    int exitCode = -1;  // -1 when it crashed or did not finish
    std::string out;
    std::string err;
};

// QProcess wants an application object: one for the whole test program, unless it has one.
void EnsureCoreApplication();

// input goes to its standard input, which is then closed.
ProgramRun RunProgram(const QString& program, const QStringList& args,
                      const QProcessEnvironment& environment, const QByteArray& input, int limitMs);

}  // namespace bms::testsupport
