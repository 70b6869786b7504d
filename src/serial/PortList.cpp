#include "serial/PortList.h"

#include <QSerialPortInfo>
#include <QtGlobal>

#include <algorithm>
#include <cctype>

namespace bms {

std::vector<std::string> ListSerialPorts(const std::vector<std::string>& extraPorts) {
    std::vector<std::string> ports;
    const auto available = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : available) {
#ifdef Q_OS_WIN
        ports.push_back(info.portName().toStdString());
#else
        ports.push_back(info.systemLocation().toStdString());
#endif
    }
    for (const std::string& extra : extraPorts) {
        if (!extra.empty()) {
            ports.push_back(extra);
        }
    }
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

int PortNumberFromText(const std::string& text) {
    // At most two digits from position 3: "COM123" gives 12, as the port list always did.
    int number = 0;
    int digits = 0;
    for (std::size_t i = 3; i < text.size() && i < 5; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isdigit(c)) {
            break;
        }
        number = number * 10 + (c - '0');
        ++digits;
    }
    return digits > 0 ? number : 0;
}

std::string PortToOpen(const std::string& selectedPortText) {
#ifdef Q_OS_WIN
    const int number = PortNumberFromText(selectedPortText);
    if (number == 0) {
        return {};
    }
    return "\\\\.\\COM" + std::to_string(number);
#else
    return selectedPortText;
#endif
}

}  // namespace bms
