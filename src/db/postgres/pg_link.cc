/*
 * Tells whether a database file is an SQLite file or a text file holding a server URI, and keeps
 * credentials out of server messages. DatabaseFileKindOf reads the head of the file, rules out
 * SQLite and lets LinkUriOf look for the URI. ScrubServerMessage gets the password from
 * LinkUriOption, which leaves the parsing to libpq.
 */
#include "db/postgres/pg_link.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "db/postgres/libpq_api.h"
#include "platform/platform.h"

namespace veltro {
namespace db {
namespace {

// Only this much of the file is examined, so a link's URI has to lie within it.
constexpr size_t kLinkFileBytes = 4096;
constexpr char kSqliteHeader[] = "SQLite format 3";

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    // Only the text is folded, so the prefix has to be given in lower case.
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string LinkUriOption(const std::string& uri, const char* keyword) {
  std::string value;
  const LibpqApi* libpq = LoadLibpq();
  if (libpq == nullptr) return value;
  PQconninfoOption* options = libpq->conninfo_parse(uri.c_str(), nullptr);
  // libpq returns null for a URI it cannot parse. Otherwise the array ends at a null keyword and
  // has to be released with conninfo_free, so the value is copied out first.
  if (options == nullptr) return value;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (std::strcmp(option->keyword, keyword) == 0 && option->val != nullptr) value = option->val;
  }
  libpq->conninfo_free(options);
  return value;
}

bool LinkUriOf(const std::string& contents, std::string* uri) {
  size_t start = 0;
  while (start < contents.size()) {
    size_t end = contents.find('\n', start);
    if (end == std::string::npos) end = contents.size();
    const std::string line(TrimWhitespace(std::string_view(contents).substr(start, end - start)));
    if (!line.empty()) {
      // The first line that is not blank decides; a URI further down does not make the file a
      // link.
      if (!StartsWithNoCase(line, "postgresql://") && !StartsWithNoCase(line, "postgres://")) {
        return false;
      }
      *uri = line;
      return true;
    }
    start = end + 1;
  }
  return false;
}

DatabaseFileKind DatabaseFileKindOf(const std::string& path, std::string* uri) {
  // Through stdio: every request opens a database, and a file stream's
  // locale set-up would cost each one more than the read.
  std::FILE* in = std::fopen(ResolveFileName(SlashPath(path)).c_str(), "rb");
  if (in == nullptr) return DatabaseFileKind::kSqlite;
  std::string head(kLinkFileBytes, '\0');
  head.resize(std::fread(&head[0], 1, head.size(), in));
  std::fclose(in);
  // sizeof includes the terminating zero, which is part of the 16-byte header of an SQLite file.
  if (head.empty() || head.compare(0, sizeof kSqliteHeader,
                                   std::string(kSqliteHeader, sizeof kSqliteHeader)) == 0) {
    return DatabaseFileKind::kSqlite;
  }
  return LinkUriOf(head, uri) ? DatabaseFileKind::kLink : DatabaseFileKind::kUnknown;
}

std::string ScrubServerMessage(const std::string& message, const std::string& uri) {
  std::string text = message.substr(0, message.find('\n'));
  const std::string password = LinkUriOption(uri, "password");
  // An empty password would be found at position 0 and erase the whole message.
  if (!password.empty()) {
    const size_t at = text.find(password);
    if (at != std::string::npos) text.erase(at);
  }
  if (uri.size() > 0) {
    const size_t at = text.find(uri);
    if (at != std::string::npos) text.erase(at);
  }
  return std::string(TrimWhitespace(text));
}

}  // namespace db
}  // namespace veltro
