#include "app/CBMSApp.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>

#include "app/AppSettings.h"
#include "app/CBMSDlg.h"
#include "sim/PackProfile.h"
#include "sim/SimulatedBoard.h"

namespace bms::app {

StartOptions ParseStartOptions(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription("Reads the BMS board of a battery pack over a serial port.");
    parser.addHelpOption();
    const QCommandLineOption demoOption(
        "demo", "Start a simulated board in this program, list it and choose it.");
    const QCommandLineOption portOption("port", "List and choose a serial port path.", "path");
    const QCommandLineOption profileOption(
        "profile", "Pack of the simulated board: extended, basic or a pack file.", "profile",
        "extended");
    QCommandLineOption readOption("read-on-start", "Read the board once the window shows.");
    readOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({demoOption, portOption, profileOption, readOption});

    StartOptions options;
    if (!parser.parse(arguments)) {
        options.valid = false;
        options.error = parser.errorText().toStdString();
        return options;
    }
    if (parser.isSet("help")) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        options.valid = false;
        return options;
    }
    options.demo = parser.isSet(demoOption);
    options.profile = parser.value(profileOption).toStdString();
    for (const QString& port : parser.values(portOption)) {
        options.ports.push_back(port.toStdString());
    }
    options.readOnStart = parser.isSet(readOption);
    return options;
}

CBMSApp::CBMSApp() = default;
CBMSApp::~CBMSApp() = default;

int CBMSApp::InitInstance(const QStringList& arguments) {
    const StartOptions options = ParseStartOptions(arguments);
    if (!options.valid) {
        if (!options.error.empty()) {
            std::fprintf(stderr, "bms-monitor: %s\n", options.error.c_str());
            return 2;
        }
        return 0;
    }
    std::vector<std::string> ports = options.ports;
    if (options.demo) {
        sim::PackProfile pack;
        std::string error;
        if (!sim::LoadProfile(options.profile, pack, error)) {
            std::fprintf(stderr, "bms-monitor: %s\n", error.c_str());
            return 2;
        }
        demoBoard_ = std::make_unique<sim::SimulatedBoard>(pack);
        demoBoard_->SetLiveDrift(true);
        if (!demoBoard_->Start(error)) {
            std::fprintf(stderr, "bms-monitor: the simulated board cannot start: %s\n",
                         error.c_str());
            return 1;
        }
        ports.push_back(demoBoard_->PortPath());
    }

    {
        CBMSDlg dlg(ports);
        if (!ports.empty()) {
            dlg.SelectPortAtStart(ports.back());
        }
        if (options.readOnStart) {
            QTimer::singleShot(300, &dlg, [&dlg] { dlg.OnReadData(); });
        }
        // However the window ends (OK, the exit sequence), the program ends normally.
        dlg.exec();
    }
    if (demoBoard_) {
        demoBoard_->Stop();
    }
    return 0;
}

}  // namespace bms::app
