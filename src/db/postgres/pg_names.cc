/*
 * Folds names as the server does and chooses the heading of each result column. PgResultNaming
 * gathers the words that follow AS when it is built, and Name then weighs them against the
 * recorded spelling and the one written in the statement.
 */
#include "db/postgres/pg_names.h"

#include <cctype>

#include "base/ascii_case.h"

namespace veltro {
namespace db {

bool IsPlainSqlName(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) || name[0] == '$') {
    return false;
  }
  for (unsigned char c : name) {
    // Bytes from 0x80 up are accepted, so names with UTF-8 letters count as plain.
    if (!std::isalnum(c) && c != '_' && c != '$' && c < 0x80) return false;
  }
  return true;
}

std::string PgServerName(const std::string& name) {
  // The server, like SQLite, folds only ASCII letters.
  return IsPlainSqlName(name) ? AsciiLower(name) : name;
}

namespace {

bool IsWordByte(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

}  // namespace

PgResultNaming::PgResultNaming(const ScannedSql& scanned) : scanned_(scanned) {
  // Remarks are blanks in the scanned statement; strings and quoted names
  // are passed over.
  const std::string& sql = scanned.statement;
  bool after_as = false;
  for (size_t i = 0; i < sql.size();) {
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    if (c == '\'' || c == '"') {
      // A doubled quote needs no special case: 'it''s' is passed over as two literals side by
      // side.
      const size_t close = sql.find(static_cast<char>(c), i + 1);
      i = close == std::string::npos ? sql.size() : close + 1;
      after_as = false;
    } else if (IsWordByte(c)) {
      size_t end = i;
      while (end < sql.size() && IsWordByte(static_cast<unsigned char>(sql[end]))) ++end;
      const std::string word = sql.substr(i, end - i);
      if (after_as) aliases_.insert(AsciiLower(word));
      after_as = AsciiLower(word) == "as";
      i = end;
    } else {
      // Blanks keep the flag, but punctuation clears it, so the parenthesis in "WITH t AS (SELECT
      // ..." yields no alias.
      if (!std::isspace(c)) after_as = false;
      ++i;
    }
  }
}

std::string PgResultNaming::Name(const std::string& server_name,
                                 const std::string& recorded) const {
  const auto written = scanned_.spellings.find(server_name);
  const bool alias = aliases_.count(server_name) > 0;
  // An alias beats the recorded spelling: "AS Total" is headed Total even if a column was recorded
  // as TOTAL.
  if (alias && written != scanned_.spellings.end()) return written->second;
  if (!recorded.empty()) return recorded;
  if (written != scanned_.spellings.end()) return written->second;
  return server_name;
}

}  // namespace db
}  // namespace veltro
