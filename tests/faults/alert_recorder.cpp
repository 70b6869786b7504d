// A stand-in for a user's alert command: appends what it reads on standard input to the file
// ALERT_RECORD names, then, as ALERT_RECORDER_MODE says, ends well, fails with status 3, or
// hangs until it is killed.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** /*argv*/) {
    const std::string input((std::istreambuf_iterator<char>(std::cin)),
                            std::istreambuf_iterator<char>());
    if (const char* record = std::getenv("ALERT_RECORD")) {
        std::ofstream(record, std::ios::app) << "args " << argc << " " << input;
    }
    const char* mode = std::getenv("ALERT_RECORDER_MODE");
    if (mode != nullptr && std::strcmp(mode, "fail") == 0) {
        return 3;
    }
    if (mode != nullptr && std::strcmp(mode, "hang") == 0) {
        for (;;) {
            pause();
        }
    }
    return 0;
}
