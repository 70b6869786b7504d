// The workshop file: the documented example read back, and each kind of mistake named by its
// line; a file that cannot be read says so with its path.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "service/Workshop.h"

namespace bms::service {
namespace {

// The address key may be repeated, and each one adds an entry in file order; the other keys appear
// once.
const char* const kExample =
    "# comment\n"
    "name = Volt & Amp Battery Service\n"
    "address = 12 Harbour Road\n"
    "address = 4021 Sandvik\n"
    "phone = +47 555 0100\n"
    "email = service@example.com\n"
    "logo = /home/me/logo.png\n";

// What kExample must give, in the order name, address lines, phone, email, logo.
const Workshop kExampleWorkshop{"Volt & Amp Battery Service",
                                {"12 Harbour Road", "4021 Sandvik"},
                                "+47 555 0100",
                                "service@example.com",
                                "/home/me/logo.png"};

// Each row either gives a whole Workshop or fails with a message that begins with the row's error.
// A row without an expected value is a failure row.
TEST(Workshop, ParsesTheDocumentedFileAndNamesTheFirstBadLine) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<Workshop> expected;  // none: an error that starts with this
        const char* error = "";
    };
    const Case cases[] = {
        {"the documented example", kExample, kExampleWorkshop},
        {"keys in any case, spaces, CRLF, a byte order mark and blank lines",
         "\xEF\xBB\xBF  NAME=Sm\xC3\xB8rb\xC3\xA6k <b>El</b>  \r\n\r\n\tAddress =  Storgata 1\r\n"
         "  # indented comment\r\n",
         Workshop{"Sm\xC3\xB8rb\xC3\xA6k <b>El</b>", {"Storgata 1"}, "", "", ""}},
        {"an empty file", "", Workshop{}},
        {"four address lines", "address = 1\naddress = 2\naddress = 3\naddress = 4\n",
         Workshop{"", {"1", "2", "3", "4"}, "", "", ""}},
        {"an unknown key", "name = x\n\nfax = 123\n", std::nullopt, "line 3: unknown key \"fax\""},
        {"too many address lines",
         "address = 1\naddress = 2\naddress = 3\naddress = 4\naddress = 5\n", std::nullopt,
         "line 5: more than 4 address lines"},
        {"a line without a key", "name = x\njust text\n", std::nullopt,
         "line 2: expected key = value"},
        {"a name given twice", "name = a\nname = b\n", std::nullopt, "line 2: name is given twice"},
        {"bytes that are not UTF-8", "name = Caf\xE9\n", std::nullopt, "line 1: not UTF-8"},
        {"a control character", "name = a\x1B[31m\n", std::nullopt, "line 1: not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old name serves both outcomes: a good parse must replace it even when the text gives
        // no name, as with the empty file, and a failed one must leave it.
        Workshop out{"kept", {}, "", "", ""};
        std::string error;
        const bool parsed = ParseWorkshop(c.text, out, error);
        if (c.expected) {
            ASSERT_TRUE(parsed) << error;
            EXPECT_EQ(out, *c.expected);
        } else {
            ASSERT_FALSE(parsed);
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test; the message may go on, for example with the list of known keys.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
            EXPECT_EQ(out.name, "kept");  // left as it was
        }
    }
}

TEST(Workshop, LoadsAFileOrSaysWhyNotWithItsPath) {
    // The process id keeps test runs that share a temporary folder out of each other's files.
    const std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) / ("workshop-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string good = (folder / "good.txt").string();
    const std::string bad = (folder / "bad.txt").string();
    // The unnamed stream is closed at the end of the statement, so the text is on disk before
    // LoadWorkshop opens it.
    std::ofstream(good) << kExample;
    std::ofstream(bad) << "name = x\ncolour = red\n";

    Workshop out;
    std::string error;
    ASSERT_TRUE(LoadWorkshop(good, out, error)) << error;
    EXPECT_EQ(out, kExampleWorkshop);

    // From here out still holds the example from the good load, and the three failures below must
    // all leave it so.
    EXPECT_FALSE(LoadWorkshop(bad, out, error));
    EXPECT_EQ(error, bad +
                         ": line 2: unknown key \"colour\" (known: name, address, phone, "
                         "email, logo)");
    const std::string missing = (folder / "missing.txt").string();
    EXPECT_FALSE(LoadWorkshop(missing, out, error));
    EXPECT_EQ(error, missing + ": No such file or directory");
    // A folder needs its own check, because on Linux opening one for reading can succeed and only
    // the read then fails.
    EXPECT_FALSE(LoadWorkshop(folder.string(), out, error));
    EXPECT_EQ(error, folder.string() + ": is a folder, not a file");
    EXPECT_EQ(out, kExampleWorkshop);  // no failure touched it
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace bms::service
