/*
 * Turns the system's serial ports into plain descriptions, and those into the sorted texts a user
 * chooses from. A chosen text goes two ways: DescribePort finds the description that belongs to
 * it, and PortToOpen turns it into the name to open. Only PresentPorts asks the system; the other
 * steps work on what they are given, so one snapshot can serve both the list and the descriptions.
 */
#include "serial/PortList.h"

#include <QSerialPortInfo>
#include <QtGlobal>

#include <algorithm>
#include <cctype>

namespace bms {

namespace {

// The text the port list shows for a system port.
std::string ListText(const QSerialPortInfo& info) {
#ifdef Q_OS_WIN
    return info.portName().toStdString();
#else
    return info.systemLocation().toStdString();
#endif
}

}  // namespace

std::vector<std::string> ListSerialPorts(const std::vector<std::string>& extraPorts) {
    return ListSerialPorts(PresentPorts(), extraPorts);
}

std::vector<std::string> ListSerialPorts(const std::vector<PortDescription>& present,
                                         const std::vector<std::string>& extraPorts) {
    std::vector<std::string> ports;
    for (const PortDescription& port : present) {
        ports.push_back(port.path);
    }
    for (const std::string& extra : extraPorts) {
        if (!extra.empty()) {
            ports.push_back(extra);
        }
    }
    // unique drops only neighbours that are equal, so the sort must come first. The order is by
    // text: COM10 stands before COM2.
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

std::vector<PortDescription> PresentPorts() {
    std::vector<PortDescription> ports;
    const auto available = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : available) {
        PortDescription port;
        port.path = ListText(info);
        port.serialNumber = info.serialNumber().toStdString();
        // An id the system does not report stays unset rather than 0, because FindSameAdapter
        // matches by model only when both ids are present.
        if (info.hasVendorIdentifier()) {
            port.vendorId = info.vendorIdentifier();
        }
        if (info.hasProductIdentifier()) {
            port.productId = info.productIdentifier();
        }
        port.description = info.description().toStdString();
        ports.push_back(std::move(port));
    }
    return ports;
}

PortDescription DescribePort(const std::string& listText,
                             const std::vector<PortDescription>& present) {
    for (const PortDescription& port : present) {
        if (port.path == listText) {
            return port;
        }
    }
    PortDescription unlisted;
    unlisted.path = listText;
    return unlisted;
}

int PortNumberFromText(const std::string& text) {
    // At most two digits from position 3: "COM123" gives 12, as the port list always did.
    int number = 0;
    int digits = 0;
    // Position 3 is where the number starts in "COM7", which gives 7. "COM" and "COMx" give 0, and
    // "COM1x" stops at the x and gives 1.
    for (std::size_t i = 3; i < text.size() && i < 5; ++i) {
        // isdigit is undefined for negative values, which a plain char can hold for non-ASCII
        // text.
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
