#pragma once

// The one QApplication of a window test program.

namespace bms::testsupport {

// Creates the QApplication on first use, with the program's name and font substitutions, so
// that tests render as the program does. Later calls keep the first one.
void EnsureApplication();

}  // namespace bms::testsupport
