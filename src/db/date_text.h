// Date and time texts written into DATE and DATETIME fields.
#ifndef VELTRO_DB_DATE_TEXT_H_
#define VELTRO_DB_DATE_TEXT_H_

#include <string>

namespace veltro {
namespace db {

// Reads "YYYY-MM-DD", "M/D/YYYY" or "M/D/YY" (years 00-29 are 2000-2029),
// each optionally followed by a time "H:MM[:SS]" (with "T" or blanks between,
// and an optional AM or PM), or a time alone. Gives the stored form
// "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS"; false for anything
// that is no valid date or time.
bool ParseDateText(const std::string& text, std::string* stored);

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_DATE_TEXT_H_
