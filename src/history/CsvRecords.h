#pragma once

// Records of an RFC 4180 file read one at a time: quoted fields may hold commas, quotes ("")
// and line ends; lines end in CR LF, LF or CR alone. Memory stays bounded: a record longer than
// kMaxRecordBytes is an error, not a reason to read the whole file.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bms::history {

class CsvRecords {
public:
    static constexpr std::size_t kMaxRecordBytes = 1 << 20;

    enum class Next { Record, End, Error };

    // Reads from file, which the caller keeps open.
    explicit CsvRecords(std::FILE* file) : file_(file) {}

    // The next record into fields (a blank line is skipped). Error: see error().
    Next Read(std::vector<std::string>& fields);
    // The line the record last read starts on, counting from 1.
    std::int64_t line() const { return recordLine_; }
    const std::string& error() const { return error_; }

private:
    int Get();

    std::FILE* file_;
    int previous_ = EOF;  // the character Get read last
    std::int64_t nextLine_ = 1;
    std::int64_t recordLine_ = 0;
    std::string error_;
};

}  // namespace bms::history
