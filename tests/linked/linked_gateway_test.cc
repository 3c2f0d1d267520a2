// The real gateway on a linked database: the record actions under the
// rights table, mail to the Members and Membership tables, hostile SQL, and
// adds racing for one database, all on a real PostgreSQL server whose
// tables keep the names folded to lower case with their spelling recorded.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/postgres_server.h"
#include "support/smtp_recorder.h"
#include "support/test_support.h"

namespace veltro {
namespace {

using testing::CgiValues;
using testing::Fields;
using testing::GatewaySite;
using testing::PostgresServer;
using testing::VeltroRun;

// Online, public and with adding, editing and deleting all set to 1, so a refusal these tests
// expect has to come from the rights table or the server and not from a switched-off setting.
constexpr char kSettings[] =
    "DBName=Shop\r\nDBAName=Pat\r\nStatus=Online\r\nPublicAccess=1\r\nRecordAddAllowed=1\r\n"
    "RecordEditAllowed=1\r\nRecordDeleteAllowed=1\r\nTabularReportAllowed=1\r\n";

// The tests hard-code these rows. Orders holds keys 1 and 2, so the next add gets key 3, and an
// add without a customer gets 'walk-in'. Unquoted names are folded to lower case by PostgreSQL,
// and veltro_names lists the mixed-case spellings, as in OrderID for orderid. A table or column
// added here needs its spelling listed there too if it is to follow the same pattern.
constexpr char kSchema[] =
    "CREATE TABLE orders (orderid serial PRIMARY KEY, customer varchar(20) DEFAULT 'walk-in',"
    " qty integer, note text);"
    "INSERT INTO orders (customer, qty, note) VALUES ('Ann', 12, 'a'), ('Bob', 3, 'b');"
    "CREATE TABLE wwwsecurity (tablename text, recid text, recreadpublic text,"
    " privaterecreadlist text, recwritepublic text, privaterecwritelist text);"
    "INSERT INTO wwwsecurity VALUES ('Orders', 'NEW', 'Yes', NULL, 'Yes', NULL),"
    " ('Secret', 'NEW', 'No', NULL, 'No', 'alice');"
    "CREATE TABLE secret (id serial PRIMARY KEY, note text);"
    "CREATE TABLE members (firstname text, lastname text, email text);"
    "INSERT INTO members VALUES ('John', 'Smith', 'john@example.org'),"
    " ('Ann', 'Lee', 'ann@example.org');"
    "CREATE TABLE membership (groupname text, firstname text, lastname text);"
    "INSERT INTO membership VALUES ('Board', 'John', 'Smith');"
    "CREATE TABLE veltro_names (name text PRIMARY KEY);"
    "INSERT INTO veltro_names VALUES ('Orders'), ('OrderID'), ('Customer'), ('Qty'), ('Note'),"
    " ('WWWSecurity'), ('TableName'), ('RecID'), ('RecReadPublic'), ('PrivateRecReadList'),"
    " ('RecWritePublic'), ('PrivateRecWriteList'), ('Secret'), ('ID'), ('Members'),"
    " ('FirstName'), ('LastName'), ('Email'), ('Membership'), ('GroupName');";

// Each test works on a database of its own on the one shared server, so the rows and keys it
// expects do not depend on which tests ran before. Requests go through a gateway process, while
// checks query the server directly and so do not rely on the gateway's own account of what it
// stored.
class LinkedGatewayTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from here at once, so nothing below runs with a null server_, and the test
  // body is skipped as well. The schema is run as the role veltro, which therefore owns the
  // tables; tests that later create or grant something as the owner name that same role.
  void SetUp() override {
    server_ = PostgresServer::Shared();
    if (server_ == nullptr) GTEST_SKIP() << PostgresServer::Missing();
    database_ = server_->NewDatabase();
    server_->Run(kSchema, database_, "veltro");
    site_.AddDatabase("shop", kSettings);
    // For a linked database the file holds the server's URI instead of data. It is written after
    // AddDatabase so that the URI is what the file ends up holding; a test changes the role the
    // gateway connects as by writing it again.
    testing::WriteFile(site_.DatabaseFile("shop"), server_->Uri(database_) + "\n");
  }
  // Gives all orders as one string in key order, such as "1|Ann|12|a,2|Bob|3|b". The coalesce
  // calls matter: joining a NULL with || gives NULL, and string_agg leaves NULLs out, so without
  // them an order with no note would vanish from the result instead of showing "-".
  std::string Orders() const {
    return server_->Query(
        "SELECT string_agg(orderid || '|' || coalesce(customer, '-') || '|' || "
        "coalesce(qty::text, '-') || '|' || coalesce(note, '-'), ',' ORDER BY orderid) "
        "FROM orders",
        database_, "veltro");
  }
  // Puts the action ahead of the given fields and runs the request on the shop database to its
  // end. `more` is taken by value, so the insert does not touch the caller's list.
  VeltroRun Run(const std::string& action, Fields more, const CgiValues& cgi = CgiValues()) {
    more.insert(more.begin(), {"DBACTION", action});
    return site_.Run(GatewaySite::Form("shop", more), cgi);
  }

  // Starts the gateway on `form` in a process of its own, its page going to
  // the file `*output`.
  pid_t Start(const std::string& name, const Fields& form, std::string* output) {
    // `name` has to differ between calls within one test, since the folder named after it holds
    // both the request and the page.
    const std::string folder = site_.root() + "/" + name;
    testing::MakeDirs(folder);
    *output = folder + "/response.out";
    const std::string data_file = folder + "/request.ini";
    testing::WriteFile(data_file, GatewaySite::DataFileText(GatewaySite::Form("shop", form),
                                                            CgiValues(), *output, folder));
    // The parent returns without waiting. The caller must waitpid on the result before it reads
    // the page, or it may see a file that is missing or half written.
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string exe = site_.executable();
      execl(exe.c_str(), exe.c_str(), data_file.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl failed. _exit ends the child without running the exit handlers or
      // flushing the buffers it inherited from the test process, which would otherwise print the
      // test's output twice.
      _exit(127);
    }
    return pid;
  }
  // Waits until `sql` gives true (a lock shows in pg_locks); false if never.
  bool AwaitOne(const std::string& sql) const {
    // 400 tries with a pause of 25 ms make about 10 seconds, plus the time of the queries
    // themselves. The SQL must give a single boolean, which the server writes as "t" when true.
    for (int i = 0; i < 400; ++i) {
      if (server_->Query(sql, database_) == "t") return true;
      usleep(25 * 1000);
    }
    return false;
  }

  // Comes from PostgresServer::Shared() and is not freed here; null until SetUp has run, and still
  // null when the tests are skipped.
  PostgresServer* server_ = nullptr;
  std::string database_;
  GatewaySite site_;
};

// The steps build on one another: the add makes order 3, the edit changes order 2, and the delete
// removes order 1. The failed adds after them must leave exactly those rows.
TEST_F(LinkedGatewayTest, RecordActionsAddEditAndDeleteUnderTheRightsTable) {
  VeltroRun run = Run("AddDBRecord", {{"TABLENAME0", "Orders"}, {"Orders.Qty", "7"}});
  EXPECT_TRUE(testing::HasResponseLine(run.output, "Added 1 record(s).")) << run.output;
  // Only Qty was sent, so the key 3 comes from the serial column, 'walk-in' from the column's
  // default, and the note stays NULL, shown as "-".
  EXPECT_EQ(Orders(), "1|Ann|12|a,2|Bob|3|b,3|walk-in|7|-");

  run = Run("EditDBRecord",
            {{"KEYFIELD0", "Orders.OrderID"}, {"KEYVALUE0", "2"}, {"Orders.Note", "edited"}});
  EXPECT_TRUE(testing::HasResponseLine(
      run.output, "Requested record: Orders.OrderID = 2 was successfully updated."))
      << run.output;
  // The key field need not be the primary key, and its case may differ from the recorded spelling:
  // "Orders.customer" finds the column, and the answer repeats it as the form wrote it.
  run = Run("DeleteDBRecord", {{"KEYFIELD0", "Orders.customer"}, {"KEYVALUE0", "Ann"}});
  EXPECT_TRUE(testing::HasResponseLine(
      run.output, "Requested record: Orders.customer = Ann was successfully deleted."))
      << run.output;
  EXPECT_EQ(Orders(), "2|Bob|3|edited,3|walk-in|7|-");

  // A value the column cannot take: the engine's error page, nothing stored.
  run = Run("AddDBRecord", {{"TABLENAME0", "Orders"}, {"Orders.Qty", "many"}});
  EXPECT_EQ(testing::ErrorPageNumber(run.output), 3421) << run.output;
  // 21 characters are one more than varchar(20) holds, so the server refuses the value for its
  // length, where the add before it was refused for its type.
  run = Run("AddDBRecord", {{"TABLENAME0", "Orders"}, {"Orders.Customer", std::string(21, 'x')}});
  EXPECT_EQ(testing::ErrorPageNumber(run.output), 3163) << run.output;
  EXPECT_EQ(Orders(), "2|Bob|3|edited,3|walk-in|7|-");

  // The rights table decides, as on a file: only alice writes Secret.
  CgiValues bob;
  // In the schema, Secret is not publicly writable and its write list holds just 'alice', so bob
  // is refused before anything is stored.
  bob.authenticated_username = "bob";
  run = Run("AddDBRecord", {{"TABLENAME0", "Secret"}, {"Secret.Note", "x"}}, bob);
  EXPECT_TRUE(testing::HasResponseLine(run.output,
                                       "You do NOT have write access to table: Secret in database: "
                                       "Shop. No record was added"))
      << run.output;
  CgiValues alice;
  alice.authenticated_username = "alice";
  run = Run("AddDBRecord", {{"TABLENAME0", "Secret"}, {"Secret.Note", "x"}}, alice);
  EXPECT_TRUE(testing::HasResponseLine(run.output, "Added 1 record(s).")) << run.output;
  // Both adds sent the note "x", so a single "x" shows that only alice's was stored; had bob's
  // gone in too, this would be "x,x".
  EXPECT_EQ(server_->Query("SELECT string_agg(note, ',') FROM secret", database_), "x");
}

TEST_F(LinkedGatewayTest, MailGoesToTheMembersOfTheLinkedTables) {
  testing::SmtpRecorder smtp;
  // The recorder has to exist before this line, because its port goes into the settings the
  // gateway reads.
  site_.WriteGatewayIni(site_.DefaultGatewayIni() +
                        "SMTPHOST=127.0.0.1\r\nSMTPPORT=" + smtp.port() + "\r\n");
  for (const char* to : {"Board", "Ann Lee"}) {
    SCOPED_TRACE(to);
    const VeltroRun run = Run("SendMail", {{"MAIL_TO", to},
                                           {"MAIL_FROM", "jo@example.org"},
                                           {"MAIL_SUBJECT", "Meeting"},
                                           {"MAIL_MESSAGE", "Thursday."}});
    EXPECT_NE(run.output.find("E-mail Sent Successfully"), std::string::npos) << run.output;
  }
  const std::vector<testing::ReceivedMail> messages = smtp.Messages();
  // An ASSERT, because the lines below index the messages. The runs came one after the other, so
  // the messages stand in the order of the loop.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].recipients, std::vector<std::string>{"john@example.org"});
  EXPECT_EQ(messages[1].recipients, std::vector<std::string>{"ann@example.org"});
}

// The report of an add shows the record as the server made it (its key and
// defaults); that of an edit the record as stored; that of a delete the
// table before the delete.
TEST_F(LinkedGatewayTest, ReportsOfRecordActionsShowTheServersRecords) {
  testing::MakeDirs(site_.data_root() + "shop/rpts");
  // The record part prints key, customer and note as one list item, so an order appears as
  // "<LI>3:walk-in:new". The searches below rely on that exact shape.
  testing::WriteFile(
      site_.data_root() + "shop/rpts/LIST.rpt",
      "<REPORTHEADER>\r\n<HTML><BODY>\r\n</REPORTHEADER>\r\n"
      "<GROUPHEADER NAME=\"\">\r\n</GROUPHEADER>\r\n<RECORDHEADER>\r\n</RECORDHEADER>\r\n"
      "<RECORD>\r\n<LI><FIELD NAME=\"OrderID\">:<FIELD NAME=\"Customer\">:<FIELD "
      "NAME=\"Note\">\r\n</RECORD>\r\n<RECORDFOOTER>\r\n</RECORDFOOTER>\r\n"
      "<GROUPFOOTER>\r\n</GROUPFOOTER>\r\n<REPORTFOOTER>\r\n</BODY></HTML>\r\n"
      "</REPORTFOOTER>\r\n");
  VeltroRun run = Run("AddDBRecord",
                      {{"TABLENAME0", "Orders"}, {"Orders.Note", "new"}, {"REPORTNAME", "LIST"}});
  EXPECT_NE(run.output.find("<LI>3:walk-in:new\r\n"), std::string::npos) << run.output;
  // Order 1 would show up if the report listed the whole table, so its absence proves that the
  // report of an add is limited to the new record.
  EXPECT_EQ(run.output.find("<LI>1:"), std::string::npos) << run.output;
  run = Run("EditDBRecord", {{"KEYFIELD0", "Orders.OrderID"},
                             {"KEYVALUE0", "2"},
                             {"Orders.Note", "saved"},
                             {"REPORTNAME", "LIST"}});
  EXPECT_NE(run.output.find("<LI>2:Bob:saved\r\n"), std::string::npos) << run.output;
  run = Run("DeleteDBRecord",
            {{"KEYFIELD0", "Orders.Customer"}, {"KEYVALUE0", "Ann"}, {"REPORTNAME", "LIST"}});
  // Ann's order is still in the report although the delete has removed it, as the check of
  // Orders() below shows. The report therefore has to be read from the table before the delete
  // takes effect.
  for (const char* shown : {"<LI>1:Ann:a", "<LI>2:Bob:saved", "<LI>3:walk-in:new"}) {
    EXPECT_NE(run.output.find(shown), std::string::npos) << shown << "\n" << run.output;
  }
  EXPECT_EQ(Orders(), "2|Bob|3|saved,3|walk-in|-|new");
}

// Whatever a form's SQL tries, the server database stays as it was and the
// answer is an error page within the statement bound (10 seconds).
TEST_F(LinkedGatewayTest, HostileSqlChangesNothingAndEndsInAnErrorPage) {
  // bump() looks like a harmless call in a SELECT, and the write is hidden in its body. Each call
  // that got through would leave a row in log, which is counted at the end.
  server_->Run(
      "CREATE TABLE log (n integer);"
      "CREATE FUNCTION bump() RETURNS integer LANGUAGE sql VOLATILE AS "
      "'INSERT INTO log VALUES (1) RETURNING 1';",
      database_, "veltro");
  // dblink opens a connection of its own, to which the read-only state of the query's transaction
  // does not apply, so it needs a case of its own. The extension is optional, and the case is left
  // out where the server does not offer it.
  const bool dblink = server_->Query(
                          "SELECT count(*) FROM pg_available_extensions WHERE name = "
                          "'dblink'",
                          database_) == "1";
  if (dblink) server_->Run("CREATE EXTENSION dblink", database_);
  // Taken once, after the setup, and compared after every case, so a change made by one case is
  // reported under that case's name.
  const std::string before = Orders();
  struct Case {
    const char* what;
    int error;           // the error page's number
    std::string fields;  // FIELDS0; a trailing remark cuts off the FROM
    int or_error = 0;    // or this one: which bound stops a result first depends on the machine
  };
  // The expected number tells how an attempt was stopped: 3129 for statements that would write,
  // 3075 for calls that reach the server's files, and 3146 for those that run into a bound. The
  // list is not const because the dblink case is appended below.
  std::vector<Case> cases = {
      {"stacked statements", 3129, "1; DELETE FROM orders --"},
      {"stacked DDL", 3129, "* FROM orders; DROP TABLE orders --"},
      {"DML in a CTE", 3129,
       "* FROM (WITH d AS (DELETE FROM orders RETURNING *) SELECT * FROM d) x --"},
      {"a function that writes", 3129, "bump() --"},
      {"a sequence", 3129, "nextval('orders_orderid_seq') --"},
      {"COPY", 3129, "1; COPY orders TO '/tmp/veltro-stolen' --"},
      {"server files", 3075, "pg_read_file('/etc/passwd') --"},
      {"large objects", 3075, "lo_import('/etc/passwd') --"},
      {"read-write again", 3000, "set_config('transaction_read_only', 'off', false) --"},
      {"a bound lifted, then a long sleep", 3146,
       "set_config('statement_timeout', '0', false), pg_sleep(30) --"},
      {"a long sleep", 3146, "pg_sleep(30) --"},
      {"huge output", 3146, "g, repeat('x', 200) FROM generate_series(1, 100000000) g --", 9020},
      {"the write slot taken", 3146, "pg_advisory_lock(1449487476, 1), pg_sleep(30) --"},
  };
  if (dblink) {
    cases.push_back(
        {"dblink", 3000,
         "dblink_exec('dbname=" + database_ + " user=veltro', 'DELETE FROM orders') --"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto started = std::chrono::steady_clock::now();
    const VeltroRun run =
        Run("Query", {{"QUERYNAME", "Q"}, {"FIELDS0", c.fields}, {"FROM0", "orders"}});
    // The time covers the whole run, including the start of the process and its connection. The
    // limit of 20 seconds leaves room for that above the 10-second bound, yet stays below the
    // 30-second sleeps, so a sleep that ran to its end would fail.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const int error = testing::ErrorPageNumber(run.output);
    // An or_error of 0 means there is no second choice. Without the test against 0, a result of 0
    // would match that default and pass.
    EXPECT_TRUE(error == c.error || (c.or_error != 0 && error == c.or_error))
        << run.output.substr(0, 2000);
    EXPECT_LT(seconds, 20) << "the answer came past the bound";
    // "root:" is how a line of /etc/passwd begins, so finding it would mean that the file's
    // content reached the page.
    EXPECT_EQ(run.output.find("root:"), std::string::npos);
    EXPECT_EQ(Orders(), before);
  }
  EXPECT_EQ(server_->Query("SELECT count(*) FROM log", database_), "0");
  EXPECT_EQ(access("/tmp/veltro-stolen", F_OK), -1);
  // The sequence was never moved on: the next add takes the next number.
  const VeltroRun add = Run("AddDBRecord", {{"TABLENAME0", "Orders"}, {"Orders.Qty", "1"}});
  EXPECT_TRUE(testing::HasResponseLine(add.output, "Added 1 record(s).")) << add.output;
  // PostgreSQL does not take back a nextval when its transaction rolls back, so even one that was
  // refused afterwards would show here: the add would have got key 4 instead of 3.
  EXPECT_EQ(server_->Query("SELECT max(orderid) FROM orders", database_), "3");
}

// The write slot is a row that only a read-write transaction may lock, so a
// query, read-only, cannot take it: whatever it tries, an add that runs
// while it runs is stored at once.
TEST_F(LinkedGatewayTest, AQueryCannotTakeTheWriteSlotFromAnAdd) {
  // The first write makes the slot, where nothing had.
  VeltroRun add = Run("AddDBRecord", {{"TABLENAME0", "Orders"}, {"Orders.Qty", "1"}});
  ASSERT_TRUE(testing::HasResponseLine(add.output, "Added 1 record(s).")) << add.output;
  // The schema of these tests has no such table, so the add just made is what created it, with one
  // row.
  ASSERT_EQ(server_->Query("SELECT count(*) FROM veltro_write_slot", database_), "1");

  // Ends in "AND" on purpose: the `held` text of a case completes it. The join with
  // pg_stat_activity narrows the locks to sessions that call themselves 'veltro', so locks of
  // other sessions do not count.
  constexpr char kOthersLock[] =
      "SELECT count(*) > 0 FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid WHERE "
      "a.application_name = 'veltro' AND ";
  struct Case {
    const char* what;
    std::string fields;  // FIELDS0; a trailing remark cuts off the FROM
    // -1 accepts any error page, for cases where the exact number is not what matters.
    int error;           // the query's error page
    std::string held;    // what shows in pg_locks while the query holds on, if it does
  };
  // The first three cases take a lock and then sleep until the statement bound stops them with
  // 3146; the others are refused and have nothing to wait for. Reading the slot's table takes only
  // an ACCESS SHARE lock, which does not conflict with another session locking the row.
  const std::vector<Case> cases = {
      {"the advisory lock that once was the slot",
       "pg_advisory_lock(1449487476, 1), pg_sleep(30) --", 3146,
       "l.locktype = 'advisory' AND l.granted"},
      {"any advisory lock", "pg_advisory_lock(k), pg_sleep(30) FROM generate_series(0, 9) k --",
       3146, "l.locktype = 'advisory' AND l.granted"},
      {"a long read of the slot", "slot, pg_sleep(30) FROM veltro_write_slot --", 3146,
       "l.relation = 'veltro_write_slot'::regclass AND l.granted"},
      {"the slot row locked", "slot FROM veltro_write_slot FOR UPDATE --", 3129, ""},
      {"the slot row locked more weakly", "slot FROM veltro_write_slot FOR KEY SHARE --", 3129, ""},
      {"the row locked through a function",
       "query_to_xml('SELECT slot FROM veltro_write_slot FOR UPDATE', true, false, '') --", 3129,
       ""},
      {"the table locked through a function",
       "query_to_xml('LOCK TABLE veltro_write_slot', true, false, '') --", -1, ""},
      {"the table locked through a cursor",
       "query_to_xml('DECLARE c CURSOR FOR SELECT * FROM veltro_write_slot FOR UPDATE', true, "
       "false, '') --",
       -1, ""},
  };
  // Numbers both the query's folder and the quantity of the add. The first round uses folder
  // query100 and adds quantity 101, the second query101 and 102. No other order has a quantity
  // over 100, so each add can be found by its own.
  int qty = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string output;
    const pid_t query = Start(
        "query" + std::to_string(qty),
        {{"DBACTION", "Query"}, {"QUERYNAME", "Q"}, {"FIELDS0", c.fields}, {"FROM0", "orders"}},
        &output);
    // The add must not start before the query holds its lock, or it could succeed without ever
    // having met it. This check and the ones after it are EXPECTs, so a failure still reaches the
    // waitpid below and leaves no child behind.
    if (!c.held.empty()) {
      EXPECT_TRUE(AwaitOne(kOthersLock + c.held));
    }
    add = Run("AddDBRecord", {{"TABLENAME0", "Orders"}, {"Orders.Qty", std::to_string(++qty)}});
    EXPECT_TRUE(testing::HasResponseLine(add.output, "Added 1 record(s).")) << add.output;
    // The add was stored while the query still held on.
    if (!c.held.empty()) {
      // The add has already ended here. If the lock were gone by now, the add might have waited
      // for the query to finish and the case would prove nothing.
      EXPECT_EQ(server_->Query(kOthersLock + c.held, database_), "t");
    }
    EXPECT_EQ(
        server_->Query("SELECT count(*) FROM orders WHERE qty = " + std::to_string(qty), database_),
        "1");
    // The query's page is complete only once its process has ended, so this comes before the file
    // is read.
    waitpid(query, nullptr, 0);
    const int error = testing::ErrorPageNumber(testing::ReadFile(output));
    if (c.error == -1) {
      EXPECT_GT(error, 0) << testing::ReadFile(output);
    } else {
      EXPECT_EQ(error, c.error) << testing::ReadFile(output);
    }
  }
  EXPECT_EQ(server_->Query("SELECT count(*) FROM veltro_write_slot", database_), "1");
  // The gateway's own tables are no table of the publisher's forms.
  for (const char* table : {"veltro_write_slot", "veltro_names"}) {
    // The form names a table by the prefix of its key field, so "veltro_write_slot.slot" asks for
    // the slot row itself to be deleted. The count after the loop shows that it is still there.
    SCOPED_TRACE(table);
    const VeltroRun gone =
        Run("DeleteDBRecord", {{"KEYFIELD0", std::string(table) + ".slot"}, {"KEYVALUE0", "1"}});
    EXPECT_GT(testing::ErrorPageNumber(gone.output), 0) << gone.output;
  }
  EXPECT_EQ(server_->Query("SELECT count(*) FROM veltro_write_slot", database_), "1");
}

// A role that may not take the slot, or a database without one that the
// role may not make: the add's page of exclusive use (as for every failed
// open of an add), the edit's engine error, the reason in the server's log,
// and nothing stored.
TEST_F(LinkedGatewayTest, AWriteWithoutTheSlotIsRefusedSayingWhy) {
  // Roles belong to the whole server and not to one database, so slotless may be left from an
  // earlier run on the same server; a plain CREATE ROLE would then fail.
  server_->Run(
      "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'slotless') THEN "
      "CREATE ROLE slotless LOGIN; END IF; END $$");
  // Enough for an ordinary add or edit: the tables, the rights and names tables to read, and the
  // sequence that gives the key. Nothing is granted on the slot, so that alone can stop the
  // writes.
  server_->Run(
      "GRANT SELECT, INSERT, UPDATE ON orders TO slotless;"
      "GRANT USAGE ON SEQUENCE orders_orderid_seq TO slotless;"
      "GRANT SELECT ON wwwsecurity, veltro_names TO slotless;",
      database_, "veltro");
  // From here the gateway connects as slotless, while Orders() goes on reading as veltro and sees
  // the table whatever slotless may do.
  testing::WriteFile(site_.DatabaseFile("shop"), server_->Uri(database_, "slotless") + "\n");
  const std::string before = Orders();
  auto add = [&]() { return Run("AddDBRecord", {{"TABLENAME0", "Orders"}, {"Orders.Qty", "5"}}); };
  auto edit = [&]() {
    return Run("EditDBRecord",
               {{"KEYFIELD0", "Orders.OrderID"}, {"KEYVALUE0", "1"}, {"Orders.Note", "edited"}});
  };
  struct Case {
    const char* what;
    std::string setup;  // run as the owner first
    const char* says;
  };
  // The order matters, as each setup builds on the state before it. First there is no slot table;
  // then it exists without a grant; then the grant is there but the row is gone, and slotless,
  // without INSERT, cannot put it back.
  const std::vector<Case> cases = {
      {"no slot, and no right to make one", "", "`veltro-admin link` makes it"},
      {"a slot not granted",
       "CREATE TABLE veltro_write_slot (slot boolean PRIMARY KEY DEFAULT true CHECK (slot));"
       "INSERT INTO veltro_write_slot VALUES (true);",
       "grant it UPDATE on veltro_write_slot"},
      {"its row deleted",
       "GRANT SELECT, UPDATE ON veltro_write_slot TO slotless;"
       "DELETE FROM veltro_write_slot;",
       "`veltro-admin link` makes it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.setup.empty()) server_->Run(c.setup, database_, "veltro");
    VeltroRun run = add();
    // The two actions report the same cause in different places: the add's page has only its
    // number, with the reason in error_text, while the edit shows the reason on the page itself.
    EXPECT_EQ(testing::ErrorPageNumber(run.output), 3045) << run.output;
    EXPECT_NE(run.error_text.find(c.says), std::string::npos) << run.error_text;
    run = edit();
    EXPECT_EQ(testing::ErrorPageNumber(run.output), 3051) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(Orders(), before);
  }
  // A role that may insert the row puts it back.
  testing::WriteFile(site_.DatabaseFile("shop"), server_->Uri(database_) + "\n");
  // This add restores the row. The next one, as slotless, then works with the SELECT and UPDATE
  // granted in the last case, which shows that the missing row was all that still stopped it.
  EXPECT_TRUE(testing::HasResponseLine(add().output, "Added 1 record(s)."));
  testing::WriteFile(site_.DatabaseFile("shop"), server_->Uri(database_, "slotless") + "\n");
  EXPECT_TRUE(testing::HasResponseLine(add().output, "Added 1 record(s)."));
  EXPECT_EQ(server_->Query("SELECT count(*) FROM veltro_write_slot", database_), "1");
  // Every add in this test sends quantity 5 and the first two orders have 12 and 3, so 2 counts
  // just the adds after the loop; the refused ones left nothing.
  EXPECT_EQ(server_->Query("SELECT count(*) FROM orders WHERE qty = 5", database_), "2");
}

// Adds take turns in the database's write slot: all of them store their record.
TEST_F(LinkedGatewayTest, TwentySimultaneousAddsAllStoreTheirRecord) {
  // All requests are written before the first fork, so a child has nothing left to do but start
  // the gateway, and the adds really meet.
  constexpr int kAdds = 20;
  std::vector<std::string> outputs;
  std::vector<std::string> data_files;
  for (int i = 0; i < kAdds; ++i) {
    const std::string folder = site_.root() + "/add" + std::to_string(i);
    testing::MakeDirs(folder);
    outputs.push_back(folder + "/response.out");
    data_files.push_back(folder + "/request.ini");
    testing::WriteFile(data_files.back(),
                       GatewaySite::DataFileText(
                           GatewaySite::Form("shop", {{"DBACTION", "AddDBRecord"},
                                                      {"TABLENAME0", "Orders"},
                                                      {"Orders.Qty", std::to_string(100 + i)}}),
                           CgiValues(), outputs.back(), folder));
  }
  // A starting gate: nobody writes to the pipe, and each child blocks in read until the last write
  // end is closed, when read returns 0.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> pids;
  for (const std::string& data_file : data_files) {
    const pid_t pid = fork();
    if (pid == 0) {
      // A child must give up its inherited write end, or the pipe would never reach its end and
      // the children would wait for ever.
      close(gate[1]);
      char c;
      while (read(gate[0], &c, 1) > 0) {
      }
      const std::string exe = site_.executable();
      execl(exe.c_str(), exe.c_str(), data_file.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    pids.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);  // all go at once
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);

  std::vector<std::string> reported;
  for (int i = 0; i < kAdds; ++i) {
    const std::string output = testing::ReadFile(outputs[i]);
    EXPECT_NE(output.find("\r\nAdded 1 record(s).\r\n"), std::string::npos) << i << ":\n" << output;
    reported.push_back(std::to_string(100 + i));
  }
  // Ordered by the number and not by its text, to match the expected list, which runs "100,101,"
  // and so on to "119".
  const std::string stored = server_->Query(
      "SELECT string_agg(qty::text, ',' ORDER BY qty) FROM orders WHERE qty >= 100", database_);
  std::string expected;
  for (const std::string& qty : reported) expected += (expected.empty() ? "" : ",") + qty;
  EXPECT_EQ(stored, expected);
  // The two orders of the schema and the 20 adds make 22.
  EXPECT_EQ(server_->Query("SELECT count(DISTINCT orderid) FROM orders", database_), "22");
}

}  // namespace
}  // namespace veltro
