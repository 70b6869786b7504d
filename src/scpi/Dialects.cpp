#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "scpi/Dialect.h"

namespace bms::scpi {

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Each family from its maker's public programming manual (named in the README).
const std::vector<Dialect> kDialects = {
    // Rigol DL3000 (DL3021/DL3031): the long SOURce tree. Its VON (start voltage) with the
    // latch off stops the sink below it: the undervoltage stop.
    {"rigol-dl3000", "rigol", "DL3", "", ":SOURce:FUNCtion CURRent",
     ":SOURce:CURRent:LEVel:IMMediate {}", ":SOURce:CURRent:LEVel:IMMediate?",
     ":SOURce:INPut:STATe ON", ":SOURce:INPut:STATe OFF", ":SOURce:INPut:STATe?",
     ":MEASure:VOLTage?", ":MEASure:CURRent?", ":SYSTem:ERRor?",
     ":SOURce:CURRent:VON {}\n:SOURce:CURRent:VLATch OFF", "", "", "", false},
    // ITECH IT8500+ (IT8511+ ... IT8516C+): short forms, remote mode needed on its serial
    // port, and a load-on timer and current and power protections of its own.
    {"itech-it8500", "itech", "IT85", "SYSTem:REMote", "FUNCtion CURRent", "CURRent {}", "CURRent?",
     "INPut ON", "INPut OFF", "INPut?", "MEASure:VOLTage?", "MEASure:CURRent?", "SYSTem:ERRor?",
     "VOLTage:ON {}", "TIMer {}\nTIMer:STATe ON",
     "CURRent:PROTection:LEVel {}\nCURRent:PROTection:STATe ON",
     "POWer:PROTection:LEVel {}\nPOWer:PROTection:STATe ON", false},
    // Any other load: the SCPI-1999 short forms most loads accept, trusted only while every
    // read-back matches.
    {"generic", "", "", "", "FUNC CURR", "CURR {}", "CURR?", "INP ON", "INP OFF", "INP?",
     "MEAS:VOLT?", "MEAS:CURR?", "SYST:ERR?", "", "", "", "", true},
};

}  // namespace

const std::vector<Dialect>& Dialects() {
    return kDialects;
}

const Dialect& ChooseDialect(const std::string& identity) {
    const auto comma = identity.find(',');
    const std::string maker = Lower(identity.substr(0, comma));
    std::string model;
    if (comma != std::string::npos) {
        model = identity.substr(comma + 1, identity.find(',', comma + 1) - comma - 1);
        model.erase(0, model.find_first_not_of(' '));
    }
    for (const Dialect& d : kDialects) {
        if (d.generic) {
            continue;
        }
        if (maker.find(d.maker) != std::string::npos &&
            Lower(model).rfind(Lower(d.modelPrefix), 0) == 0) {
            return d;
        }
    }
    return kDialects.back();
}

std::string Fill(const char* command, double value) {
    char number[32];
    std::snprintf(number, sizeof number, "%.4f", value);
    std::string text = number;
    // 1.5000 -> 1.5, 2.0000 -> 2
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') {
        text.pop_back();
    }
    std::string out = command;
    const auto at = out.find("{}");
    if (at != std::string::npos) {
        out.replace(at, 2, text);
    }
    return out;
}

}  // namespace bms::scpi
