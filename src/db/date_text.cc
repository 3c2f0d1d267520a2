/*
 * Reads a typed date, time or both and writes it in one zero-padded form. A Scanner holds the
 * single position in the text, and ParseDate and ParseTime move it forward as they read.
 * ParseDateText tries the date first, then the time, and requires that only blanks remain.
 * ParseDate puts the position back when the text has neither date shape, so that the same
 * characters can be read as a time. The result is written only on success.
 */
#include "db/date_text.h"

#include <strings.h>

#include <cctype>
#include <cstdio>

namespace veltro {
namespace db {
namespace {

class Scanner {
 public:
  explicit Scanner(const std::string& text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  // Gives a null character at the end, so Take and Number need no bounds check of their own.
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  void SkipBlanks() {
    while (!AtEnd() && text_[pos_] == ' ') ++pos_;
  }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }
  // Reads 1 to `max_digits` digits; `*digits` tells how many were read.
  bool Number(int max_digits, int* value, int* digits) {
    *value = 0;
    *digits = 0;
    while (*digits < max_digits && std::isdigit(static_cast<unsigned char>(Peek()))) {
      *value = *value * 10 + (text_[pos_++] - '0');
      ++*digits;
    }
    return *digits > 0;
  }
  bool TakeWord(const char* word) {
    const size_t n = std::char_traits<char>::length(word);
    if (text_.size() - pos_ < n || strncasecmp(text_.c_str() + pos_, word, n) != 0) return false;
    pos_ += n;
    return true;
  }
  size_t pos() const { return pos_; }
  void set_pos(size_t pos) { pos_ = pos; }

 private:
  const std::string& text_;
  size_t pos_ = 0;
};

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool ValidDate(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes kDays.
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const int last = kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
  return day <= last;
}

bool ParseDate(Scanner& in, int* year, int* month, int* day) {
  const size_t start = in.pos();
  int a = 0, b = 0, c = 0, da = 0, db = 0, dc = 0;
  if (in.Number(4, &a, &da) && da == 4 && in.Take('-') && in.Number(2, &b, &db) && in.Take('-') &&
      in.Number(2, &c, &dc)) {
    *year = a;
    *month = b;
    *day = c;
    return ValidDate(*year, *month, *day);
  }
  // The first attempt may have moved the position: for "12/5/2024" it has already read the "12".
  in.set_pos(start);
  // The count of digits, not the value, decides whether a century is added: 3/7/29 becomes 2029
  // and 3/7/30 becomes 1930. Years of one or three digits are refused.
  if (in.Number(2, &a, &da) && in.Take('/') && in.Number(2, &b, &db) && in.Take('/') &&
      in.Number(4, &c, &dc) && (dc == 2 || dc == 4)) {
    *month = a;
    *day = b;
    *year = dc == 4 ? c : (c < 30 ? 2000 + c : 1900 + c);
    return ValidDate(*year, *month, *day);
  }
  in.set_pos(start);
  return false;
}

bool ParseTime(Scanner& in, int* hour, int* minute, int* second) {
  int digits = 0;
  if (!in.Number(2, hour, &digits) || !in.Take(':') || !in.Number(2, minute, &digits) ||
      digits != 2) {
    return false;
  }
  *second = 0;
  if (in.Take(':') && (!in.Number(2, second, &digits) || digits != 2)) return false;
  in.SkipBlanks();
  const bool pm = in.TakeWord("PM");
  const bool am = !pm && in.TakeWord("AM");
  if (am || pm) {
    // With AM or PM the hour runs from 1 to 12, and 12 counts as 0 before the PM offset: 12:05 AM
    // is 00:05, 12:05 PM stays 12:05 and 1:30 PM is 13:30.
    if (*hour < 1 || *hour > 12) return false;
    *hour = *hour % 12 + (pm ? 12 : 0);
  }
  return *hour <= 23 && *minute <= 59 && *second <= 59;
}

}  // namespace

bool ParseDateText(const std::string& text, std::string* stored) {
  Scanner in(text);
  in.SkipBlanks();
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const bool has_date = ParseDate(in, &year, &month, &day);
  bool has_time = false;
  if (has_date) {
    const size_t before = in.pos();
    if (!in.Take('T')) in.SkipBlanks();
    if (!in.AtEnd()) {
      has_time = ParseTime(in, &hour, &minute, &second);
      if (!has_time) return false;
    } else {
      // Going back leaves a lone "T" unread, so "2024-01-05T" fails the end check below; trailing
      // blanks are simply skipped again there.
      in.set_pos(before);
    }
  } else {
    has_time = ParseTime(in, &hour, &minute, &second);
    if (!has_time) return false;
  }
  in.SkipBlanks();
  if (!in.AtEnd()) return false;
  char buffer[32];
  if (has_date && has_time) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour,
                  minute, second);
  } else if (has_date) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
  } else {
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", hour, minute, second);
  }
  *stored = buffer;
  return true;
}

}  // namespace db
}  // namespace veltro
