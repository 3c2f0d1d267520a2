#include "db/postgres/pg_sign_on.h"

#include <cstdio>
#include <cstring>

#include "base/ascii_case.h"
#include "base/text.h"
#include "db/engine_errors.h"
#include "db/postgres/libpq_api.h"
#include "db/postgres/pg_connection.h"
#include "db/postgres/pg_link.h"
#include "platform/platform.h"

namespace veltro {
namespace db {
namespace {

constexpr size_t kLinkFileBytes = 4096;
// The server's longest role name (NAMEDATALEN - 1); a password past a
// kilobyte is no one's.
constexpr size_t kUserBytes = 63;
constexpr size_t kPasswordBytes = 1024;

[[noreturn]] void Refuse() {
  ThrowEngineError(kErrBadAccount, "Not a valid account name or password.");
}

bool FitsLogin(const std::string& text, size_t limit) {
  return !text.empty() && text.size() <= limit && text.find('\0') == std::string::npos;
}

}  // namespace

bool LinkLeavesSignOnToServer(const std::string& contents) {
  bool server = false;
  bool past_uri = false;
  size_t start = 0;
  while (start < contents.size()) {
    size_t end = contents.find('\n', start);
    if (end == std::string::npos) end = contents.size();
    const std::string_view line =
        TrimWhitespace(std::string_view(contents).substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (!past_uri) {
      past_uri = true;
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos ||
        !EqualsNoCase(TrimWhitespace(line.substr(0, equals)), "sign-on")) {
      continue;
    }
    const std::string_view value = TrimWhitespace(line.substr(equals + 1));
    if (EqualsNoCase(value, "server")) {
      server = true;
    } else if (EqualsNoCase(value, "gateway")) {
      server = false;
    } else {
      ThrowEngineError(kErrUnrecognizedFormat,
                       "The link's sign-on line names neither 'server' nor 'gateway'.");
    }
  }
  return server;
}

bool LeavesSignOnToServer(const std::string& path, std::string* uri) {
  std::FILE* in = std::fopen(ResolveFileName(SlashPath(path)).c_str(), "rb");
  if (in == nullptr) return false;
  std::string head(kLinkFileBytes, '\0');
  head.resize(std::fread(&head[0], 1, head.size(), in));
  std::fclose(in);
  std::string link;
  if (!LinkUriOf(head, &link) || !LinkLeavesSignOnToServer(head)) return false;
  *uri = link;
  return true;
}

PgSignedOn SignOnAtServer(const std::string& uri, const std::string& label, const std::string& user,
                          const std::string& password, std::shared_ptr<PgBudget> budget) {
  // An empty password would leave libpq to find one itself (PGPASSWORD, the
  // password file of the web server's user).
  if (!FitsLogin(user, kUserBytes) || !FitsLogin(password, kPasswordBytes)) Refuse();
  PgSignedOn signed_on;
  signed_on.login = std::make_shared<PgLogin>(PgLogin{uri, user, password});
  // A connection as the login, its role checked as every one's, proves it;
  // kept, it spares the first query a second sign-on (a password exchange
  // costs the server and the gateway about as much as the query itself).
  signed_on.connection =
      std::make_shared<PgConnection>(uri, label, /*prefer_standby=*/true, std::move(budget),
                                     /*writer=*/false, signed_on.login, /*begin_now=*/false);
  return signed_on;
}

void CheckServerLogin(pg_conn* conn, const std::string& label) {
  // Set once the server asked for the password: a failure after that is
  // the server refusing the login (it answers so for unknown roles too).
  const bool asked = Libpq().connection_used_password(conn) != 0;
  if (Libpq().status(conn) != CONNECTION_OK) {
    if (asked) Refuse();
    return;
  }
  if (!asked) {
    ThrowEngineError(kErrBadAccount,
                     "The server of the linked database '" + label +
                         "' let the user on without checking a password; a link that leaves "
                         "sign-on to the server needs password authentication for it.");
  }
}

}  // namespace db
}  // namespace veltro
