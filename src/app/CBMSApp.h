#pragma once

// The application object: reads the command line, starts the simulated board in demo mode
// (with a history of its own, pre-filled with the demo pack's visits) and shows the main
// window modally for the whole run.

#include <QStringList>

#include <memory>
#include <string>
#include <vector>

namespace bms::sim {
class SimulatedBoard;
}

namespace bms::app {

struct StartOptions {
    bool demo = false;
    std::string profile = "extended";  // demo board: "extended", "basic" or a file
    // Not chosen: the demo's live board is the model of the pack its visits show.
    bool profileChosen = false;
    std::vector<std::string> ports;  // --port, listed and the last one chosen
    bool readOnStart = false;        // clicks "ReadData" once the window shows
    std::string historyFile;         // --history; empty: the default file
    bool noHistory = false;          // --no-history: nothing is recorded
    // --history-on-network-fs: the history file may be on NFS or SMB/CIFS
    bool allowNetworkHistory = false;
    bool valid = true;
    std::string error;
};

// Needs no QApplication. Prints the help or the version itself (valid false, no error).
StartOptions ParseStartOptions(const QStringList& arguments);
// For options that end the program before any window (help, version, an error): prints
// the error and returns the exit status (0, or 2 for an error).
int EndWithoutWindow(const StartOptions& options);

class CBMSApp {
public:
    CBMSApp();
    ~CBMSApp();

    // Returns the program's exit status.
    int InitInstance(const QStringList& arguments);
    // The stop signal (SIGINT, SIGTERM, SIGHUP) that ended the window, 0 for none: the
    // program ends by it once everything is cleaned up.
    int StopSignal() const { return stopSignal_; }

private:
    std::unique_ptr<sim::SimulatedBoard> demoBoard_;
    int stopSignal_ = 0;
};

}  // namespace bms::app
