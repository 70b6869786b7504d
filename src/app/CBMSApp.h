#pragma once

// The application object: reads the command line, starts the simulated board in demo mode
// and shows the main window modally for the whole run.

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
    std::vector<std::string> ports;    // --port, listed and the last one chosen
    bool readOnStart = false;          // clicks "ReadData" once the window shows
    bool valid = true;
    std::string error;
};

StartOptions ParseStartOptions(const QStringList& arguments);

class CBMSApp {
public:
    CBMSApp();
    ~CBMSApp();

    // Returns the program's exit status.
    int InitInstance(const QStringList& arguments);

private:
    std::unique_ptr<sim::SimulatedBoard> demoBoard_;
};

}  // namespace bms::app
