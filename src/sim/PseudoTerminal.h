#pragma once

// The board's end of a pseudo-terminal pair (the master), the client's path (the slave) and
// an optional symbolic link that follows the terminal from one pair to the next. Writes from
// the board's thread and from others take the terminal's lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace bms::sim {

class PseudoTerminal {
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();  // Close()
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // A new pair, raw at 9600 baud. False, with error, when none can be had.
    bool Open(std::string& error);
    // The client's end sees the hang-up.
    void Close();

    // The board's descriptor, non-blocking; -1 while closed.
    int Master() const;
    // The link path when one is set, else the slave's path.
    std::string PortPath() const;

    // Empty: no link.
    void SetLinkPath(std::string path);
    // Points the link path at the current slave; true without a link path.
    bool PlaceLink(std::string& error);
    // Removes the link path if it still points at the current slave.
    void RemoveLink();

    // Writes all of it, waiting while the client does not read, up to 2 s or until stop.
    // False when not all of it could be written.
    bool WriteAll(const std::uint8_t* bytes, std::size_t count, const std::atomic<bool>& stop);

private:
    std::string SlavePath() const;

    mutable std::mutex mutex_;
    int master_ = -1;
    int slaveKeep_ = -1;
    std::string slavePath_;
    std::string linkPath_;
};

}  // namespace bms::sim
