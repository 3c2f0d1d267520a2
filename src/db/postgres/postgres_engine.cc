/*
 * Turns a link file into an open database on its server, and settles whose login its connections
 * use. The engine first notes whether a link leaves sign-on to its server; CreateWorkspace then
 * either proves the user there or accepts only the default user. Opens by location or name resolve
 * to a link URI and end in OpenLink, which pairs a reading connection with a writer unless the
 * open is read-only. The workspace's budget is shared by all of these connections.
 */
#include "db/postgres/postgres_engine.h"

#include <sys/stat.h>

#include "base/text.h"
#include "db/engine_errors.h"
#include "db/postgres/pg_database.h"
#include "db/postgres/pg_link.h"
#include "db/postgres/pg_sign_on.h"
#include "db/postgres/pg_writer.h"
#include "platform/platform.h"

namespace veltro {
namespace db {

std::unique_ptr<Database> PostgresWorkspace::OpenDatabase(const DatabaseLocation& location,
                                                          bool exclusive, bool read_only) {
  return OpenDatabase(DatabaseFileOf(location), exclusive, read_only);
}

std::unique_ptr<Database> PostgresWorkspace::OpenDatabase(const std::string& name, bool exclusive,
                                                          bool read_only) {
  if (closed_) ThrowEngineError(kErrObjectClosed, "Object invalid or no longer set.");
  const std::string resolved = ResolveFileName(SlashPath(name));
  const std::string label = BaseName(resolved);
  struct stat info;
  if (stat(resolved.c_str(), &info) != 0) {
    ThrowEngineError(kErrDatabaseNotFound, "Couldn't find file '" + label + "'.");
  }
  std::string uri;
  if (DatabaseFileKindOf(resolved, &uri) != DatabaseFileKind::kLink) {
    ThrowEngineError(kErrUnrecognizedFormat, "Unrecognized database format '" + label + "'.");
  }
  return OpenLink(uri, label, exclusive, read_only);
}

std::unique_ptr<Database> PostgresWorkspace::OpenLink(const std::string& uri,
                                                      const std::string& label, bool exclusive,
                                                      bool read_only) {
  if (closed_) ThrowEngineError(kErrObjectClosed, "Object invalid or no longer set.");
  // Reads go to a standby when the link names one; an open that may write
  // reads the primary too, so that it finds the records it writes to.
  std::shared_ptr<const PgLogin> login = login_ && login_->uri == uri ? login_ : nullptr;
  // An exclusive open that is also read-only takes no slot and gets no writer.
  const bool slot_first = exclusive && !read_only;
  std::shared_ptr<PgConnection> reader;
  // The connection that proved the login serves one open: the move empties signed_on_, so later
  // opens connect anew. It was made to prefer a standby, hence only read-only opens may have it.
  if (login != nullptr && read_only && signed_on_ != nullptr) {
    reader = std::move(signed_on_);
    reader->BeginSnapshot();
  } else {
    // Connected before the slot is taken, so that writers hold it shorter.
    reader = std::make_shared<PgConnection>(uri, label, read_only, budget_, false, login,
                                            /*begin_now=*/!slot_first);
  }
  std::shared_ptr<PgWriter> writer;
  if (!read_only) {
    // Without `exclusive` the writer stays unconnected until its first write, which takes the slot
    // for that statement alone.
    writer = std::make_shared<PgWriter>(uri, label, budget_, login);
    if (slot_first) {
      // The slot must come before the snapshot: one begun during the wait would miss what the
      // writer ahead then commits.
      writer->TakeSlotForOpen();
      // Reading from here on, the open sees what the last writer stored.
      reader->BeginSnapshot();
    }
  }
  return std::make_unique<PgDatabase>(std::move(reader), std::move(writer));
}

bool PostgresEngine::UseServerSignOnOf(const DatabaseLocation& location) {
  const std::string file = DatabaseFileOf(location);
  if (!LeavesSignOnToServer(file, &server_link_)) return false;
  server_label_ = BaseName(ResolveFileName(SlashPath(file)));
  return true;
}

std::unique_ptr<Workspace> PostgresEngine::CreateWorkspace(const std::string& name,
                                                           const std::string& user,
                                                           const std::string& password) {
  if (!server_link_.empty()) {
    auto workspace = std::make_unique<PostgresWorkspace>(name, user);
    // The workspace is made first because the sign-on connection needs its budget; a refused login
    // throws, and no workspace is returned.
    workspace->SetServerLogin(
        SignOnAtServer(server_link_, server_label_, user, password, workspace->budget()));
    return workspace;
  }
  if (!IsDefaultUser(user, password)) {
    ThrowEngineError(kErrBadAccount, "Not a valid account name or password.");
  }
  return std::make_unique<PostgresWorkspace>(name, user);
}

}  // namespace db
}  // namespace veltro
