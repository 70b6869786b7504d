#include "app/CBMSApp.h"

#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QMetaObject>
#include <QTimer>

#include <cstdio>
#include <optional>

#include "app/AppSettings.h"
#include "app/CBMSDlg.h"
#include "app/DemoHistory.h"
#include "app/StopSignalWatcher.h"
#include "data/Clock.h"
#include "history/HistoryPath.h"
#include "packsim/DemoVisits.h"
#include "packsim/ModelPackSource.h"
#include "serial/HandOff.h"
#include "serial/PortOpener.h"
#include "sim/PackProfile.h"
#include "sim/SimulatedBoard.h"

namespace bms::app {

namespace {

// Options QApplication takes for itself (Qt's GUI, widget and X11 options). They are known
// here so that the command line can be checked before QApplication exists; QApplication
// then removes them from its arguments.
void AddQtOptions(QCommandLineParser& parser) {
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin",
                             "qwindowgeometry", "qwindowicon", "qwindowtitle", "session", "display",
                             "geometry", "style", "stylesheet", "qmljsdebugger"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), "value");
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

}  // namespace

StartOptions ParseStartOptions(const QStringList& arguments) {
    QCommandLineParser parser;
    // Qt's own options are written with one dash (-platform offscreen).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription("Reads the BMS board of a battery pack over a serial port.");
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption demoOption(
        "demo", "Start a simulated board in this program, list it and choose it.");
    const QCommandLineOption portOption("port", "List and choose a serial port path.", "path");
    const QCommandLineOption profileOption(
        "profile",
        "Pack of the simulated board: extended, basic or a pack file (by default the pack of the "
        "demo's visits, on its charger).",
        "profile", "extended");
    const QCommandLineOption historyOption(
        "history",
        "Record every reading in this file instead of the default history file (with --demo: "
        "instead of the demo's own).",
        "file");
    const QCommandLineOption noHistoryOption("no-history", "Record no readings.");
    const QCommandLineOption networkHistoryOption(
        "history-on-network-fs",
        "Open a history file on a network file system (NFS, SMB/CIFS) all the same: its "
        "write-ahead log needs every program that opens it to run on this one computer.");
    QCommandLineOption readOption("read-on-start", "Read the board once the window shows.");
    readOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({demoOption, portOption, profileOption, historyOption, noHistoryOption,
                       networkHistoryOption, readOption});
    AddQtOptions(parser);

    StartOptions options;
    if (!parser.parse(arguments)) {
        options.valid = false;
        options.error = parser.errorText().toStdString();
        return options;
    }
    if (parser.isSet("help") || parser.isSet("help-all")) {
        QString help = parser.helpText();
        // Before QApplication exists Qt does not know the program's name.
        if (!arguments.isEmpty()) {
            help.replace(QStringLiteral("<executable_name>"), arguments.first());
        }
        std::fputs(qPrintable(help), stdout);
        options.valid = false;
        return options;
    }
    if (parser.isSet("version")) {
        std::fputs("bms-monitor " BMS_PACKAGE_VERSION "\n", stdout);
        options.valid = false;
        return options;
    }
    options.demo = parser.isSet(demoOption);
    options.profile = parser.value(profileOption).toStdString();
    options.profileChosen = parser.isSet(profileOption);
    for (const QString& port : parser.values(portOption)) {
        options.ports.push_back(port.toStdString());
    }
    options.readOnStart = parser.isSet(readOption);
    options.historyFile = parser.value(historyOption).toStdString();
    options.noHistory = parser.isSet(noHistoryOption);
    options.allowNetworkHistory = parser.isSet(networkHistoryOption);
    if (options.noHistory && parser.isSet(historyOption)) {
        options.valid = false;
        options.error = "--history and --no-history cannot be given together.";
    } else if (parser.isSet(historyOption) && options.historyFile.empty()) {
        options.valid = false;
        options.error = "--history needs a file name.";
    }
    return options;
}

CBMSApp::CBMSApp() = default;
CBMSApp::~CBMSApp() = default;

int EndWithoutWindow(const StartOptions& options) {
    if (!options.error.empty()) {
        std::fprintf(stderr, "bms-monitor: %s\n", options.error.c_str());
        return 2;
    }
    return 0;
}

int CBMSApp::InitInstance(const QStringList& arguments) {
    const StartOptions options = ParseStartOptions(arguments);
    if (!options.valid) {
        return EndWithoutWindow(options);
    }
    std::vector<std::string> ports = options.ports;
    std::optional<packsim::DemoPack> demoPack;
    if (options.demo) {
        std::string error;
        if (packsim::IsModelPackFile(options.profile)) {
            packsim::PackDescription description;
            if (!packsim::LoadPackDescription(options.profile, description, error)) {
                std::fprintf(stderr, "bms-monitor: %s\n", error.c_str());
                return 2;
            }
            demoPack = packsim::DemoPackOf(description);
            // A model pack goes through its load in real time; it needs no drift.
            auto source = packsim::LoadModelPackSource(options.profile, 1.0, error);
            if (!source) {
                std::fprintf(stderr, "bms-monitor: %s\n", error.c_str());
                return 2;
            }
            demoBoard_ = std::make_unique<sim::SimulatedBoard>(std::move(source));
        } else if (!options.profileChosen) {
            // The demo's own pack: the live board goes on from the visits it pre-fills.
            demoPack = packsim::DemoPackOf(sim::ExtendedProfile());
            demoBoard_ =
                std::make_unique<sim::SimulatedBoard>(std::make_unique<packsim::ModelPackSource>(
                    packsim::DemoLiveDescription(*demoPack), 1.0,
                    packsim::DemoLiveStartSeconds(*demoPack)));
        } else {
            sim::PackProfile pack;
            if (!sim::LoadProfile(options.profile, pack, error)) {
                std::fprintf(stderr, "bms-monitor: %s\n", error.c_str());
                return 2;
            }
            demoPack = packsim::DemoPackOf(pack);
            demoBoard_ = std::make_unique<sim::SimulatedBoard>(pack);
            demoBoard_->SetLiveDrift(true);
        }
        if (!demoBoard_->Start(error)) {
            std::fprintf(stderr, "bms-monitor: the simulated board cannot start: %s\n",
                         error.c_str());
            return 1;
        }
        ports.push_back(demoBoard_->PortPath());
    }

    // The history: the file named, else the demo's own, else the default file.
    std::optional<history::Result<std::string>> historyFile;
    bool createFolders = false;
    bool allowNetwork = options.allowNetworkHistory;
    // Outlives the window and everything in it that opens the file.
    std::optional<DemoHistoryFile> demoFile;
    if (options.noHistory) {
        // Nothing is recorded.
    } else if (!options.historyFile.empty()) {
        historyFile = options.historyFile;
    } else if (options.demo) {
        // Never the user's file: the simulated pack's readings are no pack of theirs.
        historyFile = DemoHistoryFile::Prepare(static_cast<long>(getpid()));
        if (*historyFile) {
            demoFile.emplace(**historyFile);
            // The file is this process's alone: one host opens it, whatever its file system.
            allowNetwork = true;
        } else {
            // The demo runs without a history; the window says why at its first reading.
            std::fprintf(stderr, "bms-monitor: the demo's history cannot be kept: %s\n",
                         historyFile->error().c_str());
        }
    } else {
        historyFile = history::DefaultHistoryPath();
        createFolders = true;
    }

    StopSignalWatcher stopSignals;
    {
        // Ports open and close on its thread; it outlives the window that uses it.
        PortOpener opener;
        CBMSDlg dlg(ports, &opener);
        if (historyFile) {
            // The file is opened with the first reading, not here: the window shows at once.
            dlg.SetHistoryFile(*historyFile, createFolders, allowNetwork);
        }
        // Ends before the window does, so that what it posts finds the window there.
        std::optional<DemoPrefill> prefill;
        // A pack without a serial number has no Trends to show its visits in.
        if (demoFile && !demoPack->serialNumber.empty()) {
            dlg.HoldHistoryFile();
            prefill.emplace(demoFile->path(), *demoPack, SystemClock().Now(),
                            [&dlg](const history::Status& status) {
                                if (!status) {
                                    std::fprintf(stderr,
                                                 "bms-monitor: the demo's history has no "
                                                 "visits: %s\n",
                                                 status.error().c_str());
                                }
                                QMetaObject::invokeMethod(
                                    &dlg, HandOff([&dlg] { dlg.ReleaseHistoryFile(); }),
                                    Qt::QueuedConnection);
                            });
        }
        if (!ports.empty()) {
            dlg.SelectPortAtStart(ports.back());
        }
        if (options.readOnStart) {
            QTimer::singleShot(300, &dlg, [&dlg] { dlg.OnReadData(); });
        }
        stopSignals.OnStop([&dlg] {
            // A message box waiting for its OK would hold the window's end back.
            for (int i = 0; i < 8; ++i) {
                QWidget* modal = QApplication::activeModalWidget();
                if (modal == nullptr || modal == &dlg) {
                    break;
                }
                modal->close();
            }
            dlg.OnExit();
        });
        // However the window ends (OK, the exit sequence, a stop signal), the program ends
        // normally.
        dlg.exec();
        stopSignals.OnStop({});
    }
    stopSignal_ = stopSignals.Taken();
    if (demoBoard_) {
        demoBoard_->Stop();
    }
    return 0;
}

}  // namespace bms::app
