#pragma once

// Writing a file a user named (a report, an export, a log): written whole or not at all, and
// only ever as a regular file. The last component of the name is never followed: the new file
// is made beside it under a name of its own (O_CREAT|O_EXCL) and renamed over it, so a
// symbolic link there is replaced by the file, never its target written, and a device, FIFO,
// socket or folder of that name is refused before anything is written. A regular file there
// that may not be written (read-only) is refused too, though the folder would allow the rename.

#include <string>
#include <string_view>

namespace bms::userfile {

struct WriteOutcome {
    bool ok = false;
    // The name was a symbolic link; the link is now the new file and its target is as it was.
    bool replacedLink = false;
    // The new file was not even made (the name refused, the folder not writable), as opposed
    // to a failure while writing it. Either way nothing at the name changed.
    bool notCreated = false;
    std::string error;  // a reason without the path, when not ok
};

WriteOutcome WriteUserFile(const std::string& path, std::string_view bytes);

// The same for a file written in parts (an export of any length): Open checks the name and
// makes the temporary file, Append adds to it, Commit puts it in place. Dropped before
// Commit, nothing at the name changes and the temporary file is removed.
class NewUserFile {
public:
    NewUserFile() = default;
    ~NewUserFile();
    NewUserFile(const NewUserFile&) = delete;
    NewUserFile& operator=(const NewUserFile&) = delete;

    // On failure the outcome says why (with notCreated set) and the object stays unusable.
    WriteOutcome Open(const std::string& path);
    bool Append(std::string_view bytes);  // false: see Commit's error
    WriteOutcome Commit();

private:
    void Abandon();

    int folder_ = -1;
    int file_ = -1;
    int writeError_ = 0;
    bool replacedLink_ = false;
    unsigned keepMode_ = 0;
    std::string name_;
    std::string temporary_;
};

// The sentence a program says after a write that replaced a link.
std::string ReplacedLinkNote(const std::string& path);

}  // namespace bms::userfile
