// Database access: the engine interface that every action works through
// (Engine, Workspace, Database, Recordset, Field). The engines stand behind
// it in folders of their own (db/sqlite, db/dbf); db/engines chooses one by
// database type. Every failure throws a GatewayError carrying the engine's
// number and a message that names tables, columns and file names, never a
// full path.
#ifndef VELTRO_DB_DB_H_
#define VELTRO_DB_DB_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/gateway_error.h"

namespace veltro {
namespace db {

// Engine error numbers (besides kErrExclusiveUse, 3045).
enum EngineError : int {
  kErrNoCurrentRecord = 3021,     // "No current record."
  kErrDatabaseNotFound = 3024,    // "Couldn't find file 'NAME'."
  kErrBadAccount = 3029,          // "Not a valid account name or password."
  kErrTableNotFound = 3078,       // "... cannot find the input table or query 'NAME'. ..."
  kErrFieldNotFound = 3265,       // "Item not found in this collection."
  kErrSyntax = 3075,              // a statement the engine refuses
  kErrNotSelect = 3129,           // a source that is not a table or one SELECT
  kErrConversion = 3421,          // "Data type conversion error."
  kErrConstraint = 3022,          // a constraint or key the record breaks
  kErrNotUpdatable = 3027,        // "Cannot update. Database or object is read-only."
  kErrTimeout = 3146,             // the statement ran past its time bound
  kErrEngine = 3000,              // any other engine failure
  kErrBadArgument = 3001,         // "Invalid argument." (an unknown record set type)
  kErrNoEditInProgress = 3020,    // Update or a field write without AddNew or Edit
  kErrCannotOpen = 3051,          // the file exists but cannot be opened
  kErrFieldTooSmall = 3163,       // text longer than the column's declared length
  kErrRecordDeleted = 3167,       // "Record is deleted."
  kErrLocked = 3218,              // a write that cannot get the write slot
  kErrUnrecognizedFormat = 3343,  // not a database file
  kErrObjectClosed = 3420,        // "Object invalid or no longer set."
};

// Where a request's database lies: the data folder (DBDATAROOT followed by
// DBPATH, ending in "/" when it names a folder), the database's name and its
// type. The engine of the type finds the database from these; callers never
// build its path.
struct DatabaseLocation {
  std::string root;
  std::string name;
  std::string type;
};

// The database file of `location`, an SQLite file or a link to a server:
// the root, the name, "/", the name and ".MDB". A site keeps its file there;
// its letter case need not match.
inline std::string DatabaseFileOf(const DatabaseLocation& location) {
  return location.root + location.name + "/" + location.name + ".MDB";
}

// How long a writer waits for the database's write slot: the one turn to
// write that keeps two writers from interleaving, whatever lock an engine
// makes it of (SQLite's write lock, a server's advisory lock).
inline constexpr int kWriteSlotWaitMilliseconds = 5000;

// A record's address within its set, as its engine keeps it (SQLite's rowid,
// a server's key); only the set that gave it reads it.
class Bookmark {
 public:
  Bookmark() = default;
  explicit Bookmark(std::string key) : key_(std::move(key)) {}
  const std::string& key() const { return key_; }
  bool operator==(const Bookmark& other) const { return key_ == other.key_; }
  bool operator!=(const Bookmark& other) const { return key_ != other.key_; }

 private:
  std::string key_;
};

// A field's value: Null, a number, a Yes/No flag or text (dates are text as
// stored).
class Value {
 public:
  enum class Kind { kNull, kInteger, kReal, kBoolean, kText };

  Value() = default;
  static Value Integer(int64_t v);
  static Value Real(double v);
  static Value Boolean(bool v);
  static Value Text(std::string v);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  // The text form: integers in decimal, reals in their shortest exact form,
  // Yes/No as "True"/"False", text unchanged; Null gives "".
  std::string ToText() const;
  // The stored number, flag or text; each is 0, false or "" for other kinds.
  int64_t AsInteger() const { return integer_; }
  double AsReal() const { return real_; }
  bool AsBoolean() const { return integer_ != 0; }
  const std::string& AsText() const { return text_; }

 private:
  Kind kind_ = Kind::kNull;
  int64_t integer_ = 0;
  double real_ = 0;
  std::string text_;
};

class Field {
 public:
  virtual ~Field() = default;
  virtual const std::string& Name() const = 0;
  // The column's type as its source declares it ("INTEGER", "TEXT(50)");
  // empty for an expression or an engine that keeps none.
  virtual std::string DeclaredType() const { return std::string(); }
  // Field.Value read: the current record's value, or the edit buffer's after
  // AddNew or Edit. Throws 3021 without a current record.
  virtual Value GetValue() const = 0;
  // Field.Value write, only between AddNew or Edit and Update: the text is
  // converted to the column's declared type, or throws 3421.
  virtual void SetValue(const std::string& text) = 0;
};

class Recordset {
 public:
  enum Type { kTable = 1, kDynaset = 2 };
  static constexpr int kAppendOnly = 8;  // option: shows only records added through it

  virtual ~Recordset() = default;

  // Fields.Count and Fields.Item(index), index from 0 in the source's column order.
  virtual int FieldCount() const = 0;
  virtual Field& FieldAt(int index) = 0;
  // Fields.Item(name): exact name; nullptr when the set has no such column.
  virtual Field* FieldByName(std::string_view name) = 0;

  // MoveFirst and MoveLast on an empty set throw 3021. MoveNext from the last
  // record sets Eof(); MoveNext at Eof() throws 3021.
  virtual void MoveFirst() = 0;
  virtual void MoveNext() = 0;
  virtual void MoveLast() = 0;
  // As MoveNext `rows` times; an engine may pass the records in between
  // without reading them.
  virtual void Move(int64_t rows) {
    for (int64_t i = 0; i < rows; ++i) MoveNext();
  }
  // EOF and BOF (EOF is a macro of the C library, hence the spelling).
  virtual bool Eof() const = 0;
  virtual bool Bof() const = 0;
  // Right after opening: 0 exactly when empty; after MoveLast: the total.
  virtual int64_t RecordCount() const = 0;
  // The current record's index from 0; -1 when there is no current record.
  virtual int64_t AbsolutePosition() const = 0;

  // The current record's bookmark; MoveToBookmark makes that record current
  // again. Throw 3021 without a current record or for a bookmark that is gone.
  virtual db::Bookmark Bookmark() const = 0;
  virtual void MoveToBookmark(const db::Bookmark& bookmark) = 0;

  // AddNew starts a new record buffer; Edit makes the current record
  // editable; Update writes the buffer (nothing is stored when it throws);
  // Delete removes the current record. Throw 3027 on a read-only set.
  // Through an exclusive open, writes are stored when the database closes;
  // through a shared one, each is stored at once, in the write slot taken
  // for it (3218 when it cannot be had within the wait).
  virtual void AddNew() = 0;
  virtual void Edit() = 0;
  virtual void Update() = 0;
  virtual void Delete() = 0;

  virtual void Close() = 0;
};

class Database {
 public:
  virtual ~Database() = default;
  // `source` is a table name (quoted as an identifier) or exactly one SELECT
  // statement; anything else throws 3129. Type kTable needs a table name.
  // The set stands on its first record.
  virtual std::unique_ptr<Recordset> OpenRecordset(const std::string& source, int type,
                                                   int options = 0) = 0;
  // A dynaset of one SELECT statement whose "?" placeholders take
  // `parameters` in order, bound as text (never pasted into the SQL).
  // Otherwise as OpenRecordset(select, kDynaset).
  virtual std::unique_ptr<Recordset> OpenRecordset(const std::string& select,
                                                   const std::vector<std::string>& parameters) {
    (void)select;
    (void)parameters;
    throw GatewayError(kErrEngine, "This engine does not bind parameters.");
  }
  // True when the database has a table of exactly that name (letter case as
  // the engine compares names).
  virtual bool HasTable(const std::string& name) = 0;
  // Closes its record sets and lets go of the file, storing the writes of an
  // exclusive open (3218 when they cannot be stored: then none are). A
  // database destroyed without Close stores none of them.
  virtual void Close() = 0;
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  // Opens the database at `location`, found where its engine keeps it.
  // Readers and writers never wait for each other: every open but an
  // exclusive read-write one reads the last committed state as of its
  // opening, for as long as it is open, whatever is written meanwhile. An
  // exclusive read-write open holds the write slot until it closes, so that
  // two writers never interleave; one that cannot get the slot within
  // kWriteSlotWaitMilliseconds throws 3045. A missing database throws 3024.
  // The statements of all the databases a workspace opens run at most 10
  // seconds together (3146 past that).
  virtual std::unique_ptr<Database> OpenDatabase(const DatabaseLocation& location, bool exclusive,
                                                 bool read_only) = 0;
  // As above, for the database the engine names `name` (a file, a folder).
  virtual std::unique_ptr<Database> OpenDatabase(const std::string& name, bool exclusive,
                                                 bool read_only) = 0;
  virtual const std::string& UserName() const = 0;
  virtual void Close() = 0;
};

// One database type's engine: it signs users on and makes their workspaces.
// db/engines gives the engine of a type.
class Engine {
 public:
  virtual ~Engine() = default;

  // What the type allows, asked instead of comparing type names: records
  // added, edited and deleted through the actions; users signed on against
  // a workgroup file.
  virtual bool WritesRecords() const = 0;
  virtual bool HasWorkgroups() const = 0;

  // DBEngine.SystemDB: the workgroup file that CreateWorkspace checks users
  // against; empty means none, and only "Admin" with the empty password signs on.
  void SetSystemDB(std::string path) { system_db_ = std::move(path); }
  const std::string& SystemDB() const { return system_db_; }
  // Makes the workgroup file of the database at `location` the SystemDB.
  // REQUIRES: HasWorkgroups().
  virtual void UseWorkgroupOf(const DatabaseLocation& location) = 0;
  // For a secured database: when the database at `location` leaves sign-on
  // to its server (a linked database whose link says so), CreateWorkspace
  // then signs users on at that server, as well as against the workgroup
  // file when the database's folder has one, and this gives true. False
  // leaves the engine as it was.
  virtual bool UseServerSignOnOf(const DatabaseLocation& location) {
    (void)location;
    return false;
  }

  // Signs `user` on. Throws 3029 when the workgroup file refuses the user or
  // password (a missing or unreadable file refuses every user).
  virtual std::unique_ptr<Workspace> CreateWorkspace(const std::string& name,
                                                     const std::string& user,
                                                     const std::string& password) = 0;

 protected:
  // The sign-on without a workgroup file: "Admin" (any letter case) with
  // the empty password.
  static bool IsDefaultUser(const std::string& user, const std::string& password);

 private:
  std::string system_db_;
};

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_DB_H_
