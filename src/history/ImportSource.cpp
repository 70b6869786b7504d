/*
 * Checks another history file once, then hands out its readings page by page. Open starts a read
 * transaction before the checks and leaves it open when the connection moves into the object, so
 * ForEachPage reads the same rows that were checked. A failure to read names the path; a failure
 * of the callback is passed on unchanged.
 */
#include "history/ImportSource.h"

#include <algorithm>
#include <limits>

#include "history/ReadingRows.h"
#include "history/RowCheck.h"
#include "history/StoreFile.h"

namespace bms::history {
namespace {

// SQLite's quick check: every page, cell and record readable and well formed (without the
// slower comparison of indexes with their tables).
Status CheckPages(sql::Connection& db) {
    auto check = db.Prepare("PRAGMA quick_check(1)");
    if (!check) {
        return check.status();
    }
    if (check->Next() != sql::Statement::Step::Row) {
        return Status::Fail(check->ErrorMessage());
    }
    // A single "ok" means nothing was found; otherwise the row holds the first problem, cut to 200
    // characters for the message.
    if (check->TextView(0) != "ok") {
        return Status::Fail("the file is damaged (" + check->Text(0).substr(0, 200) + ")");
    }
    return Status::Ok();
}

Status CheckReadings(sql::Connection& db) {
    auto rows = db.Prepare(rows::SelectReadings("", "id"));
    if (!rows) {
        return rows.status();
    }
    for (;;) {
        switch (rows->Next()) {
            case sql::Statement::Step::Row:
                if (std::string problem = rows::RowProblem(*rows); !problem.empty()) {
                    return Status::Fail(rows::UnreadableRow(rows->Integer(0), problem));
                }
                break;
            case sql::Statement::Step::Done:
                return Status::Ok();
            case sql::Statement::Step::Error:
                return Status::Fail(rows->ErrorMessage());
        }
    }
}

}  // namespace

Result<ImportSource> ImportSource::Open(const std::string& path, const OpenOptions& options) {
    auto db = OpenFileToRead(path, options);
    if (!db) {
        return db.status();
    }
    // One snapshot from the check to the last reading imported: a program recording into the
    // file meanwhile changes nothing that is read.
    Status checked = db->Execute("BEGIN");
    if (checked) {
        checked = CheckPages(*db);
    }
    if (checked) {
        checked = CheckReadings(*db);
    }
    if (!checked) {
        return Result<ImportSource>::Fail(path + ": " + checked.error());
    }
    return ImportSource(path, std::move(*db));
}

Status ImportSource::ForEachPage(std::int64_t pageRows,
                                 const std::function<Status(std::vector<Reading>&)>& each) {
    // Cleared on each call and set only through the lambda below, so a caller can tell an
    // unreadable file from its own callback's failure.
    readFailed_ = false;
    const auto unreadable = [this](const std::string& why) {
        readFailed_ = true;
        return Status::Fail(path_ + ": " + why);
    };
    auto page = db_.Prepare(rows::SelectReadings(" WHERE id > ?1", "id LIMIT ?2"));
    if (!page) {
        return unreadable(page.error());
    }
    // At least 1: LIMIT 0 would give an empty page, which the loop takes as the end, and SQLite
    // treats a negative LIMIT as no limit.
    page->BindInteger(2, std::max<std::int64_t>(1, pageRows));
    std::int64_t afterId = std::numeric_limits<std::int64_t>::min();
    for (;;) {
        page->BindInteger(1, afterId);
        auto readings = rows::AllReadings(*page);
        page->Reset();
        if (!readings) {
            return unreadable(readings.error());
        }
        if (readings->empty()) {
            return Status::Ok();
        }
        // Taken before the callback runs, which may change the vector. With ids 3, 5, 9 and two
        // per page, the pages are {3, 5}, {9} and an empty one that ends the loop.
        afterId = readings->back().id;
        if (Status taken = each(*readings); !taken) {
            return taken;
        }
    }
}

}  // namespace bms::history
