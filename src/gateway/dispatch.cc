/*
 * Carries one request from its form fields to a finished page or answer. DispatchRequest fills the
 * request's parameters and database settings, lets the caller confine the process, signs on to the
 * engine and then branches on ACTION; DispatchDbAction branches again on DBACTION, and
 * RunRecordActions walks the numbered record fields of the form. They share the one Request and
 * write to its output in order, header first and footer last. The steps of DispatchRequest build
 * on each other and cannot be swapped freely: the parameters need the gateway settings, and
 * confinement must come before the engine opens anything. Errors leave as exceptions for the
 * caller to answer.
 */
#include "db/engines/engines.h"
#include "gateway/gateway.h"
#include "html/html.h"
#include "mail/mail.h"
#include "query/query.h"
#include "records/records.h"

namespace veltro {
namespace {

// Items are numbered from 0 and the first missing number ends the run, so a form with TABLENAME0
// and TABLENAME2 adds one record only. With a report name the page header and the per-record
// success lines are left out, as the report supplies the page.
void RunRecordActions(Request& request, const std::string& action, const std::string& report_name) {
  const db::DatabaseLocation location = request.params.Location();
  const std::string& title = request.database.DBName;
  const bool with_report = report_name != kNotFound;
  if (action == "DeleteDBRecord") request.Caption(title + "(Deleting Record)");
  if (with_report) {
    WriteReportHeaderLines(*request.out);
  } else {
    WritePageHeader(*request.out,
                    action == "AddDBRecord"    ? "Add a Database Record"
                    : action == "EditDBRecord" ? "Edit a Database Record"
                                               : "Delete a Database Record",
                    "", request.gateway.VELTROSTYLE);
  }
  if (action == "AddDBRecord") {
    int added = 0;
    for (int n = 0;; ++n) {
      const std::string table = request.Field("TABLENAME" + std::to_string(n));
      if (table == kNotFound) break;
      request.Caption(title + "(Adding Record #" + std::to_string(n) + ")");
      // A refused record is not counted but does not stop the loop: three tables with one refusal
      // give "Added 2 record(s)."
      if (AddTBRecord(request, location, table, report_name)) {
        ++added;
      }
    }
    if (!with_report) request.Line("Added " + std::to_string(added) + " record(s).");
    return;
  }
  const bool edit = action == "EditDBRecord";
  int calls = 0;
  for (int n = 0;; ++n) {
    const std::string field = request.Field("KEYFIELD" + std::to_string(n));
    const std::string value = request.Field("KEYVALUE" + std::to_string(n));
    // Both halves of a pair are needed; KEYFIELD1 without KEYVALUE1 ends the run after item 0.
    if (field == kNotFound || value == kNotFound) break;
    // Counts attempts, not successes, so that a refused deletion does not also bring the message
    // below about a missing key.
    ++calls;
    bool changed;
    if (edit) {
      request.Caption(title + "(Editing Record)");
      changed = EditTBRecord(request, location, field, value, report_name);
    } else {
      changed = DeletersRecord(request, location, field, value, report_name);
    }
    if (changed && !with_report) {
      // Field and value come straight from the form, hence the escaping.
      request.Line("Requested record: " + HtmlEscape(field) + " = " + HtmlEscape(value) +
                   (edit ? " was successfully updated." : " was successfully deleted."));
    }
  }
  if (!edit && calls == 0) {
    request.Line(
        "No <B>key field name</B> <I>and/or</I> <B>value</B> was specified for "
        "deletion. The database is unchanged.");
  }
}

// True when the answer went out whole in a format other than HTML.
bool DispatchDbAction(Request& request) {
  const RequestParameters& p = request.params;
  // Only Query and the record actions heed the format. Show and SendMail write HTML whatever it is
  // and give false, so their pages get the footer.
  const AnswerFormat format = ChooseAnswerFormat(request.cgi);
  const std::string& title = request.database.DBName;
  const std::string query_name = request.Field("QUERYNAME");
  const std::string action = request.Field("DBACTION");
  const std::string report_name = request.Field("REPORTNAME");
  if (action == "Show") {
    request.Caption(title + "(Building SQL)");
    const std::string statement = BuildSqlStatement(request.cgi.form);
    WriteStatementPage(request, query_name, statement);
    request.Caption(title + "(Showing SQL)");
  } else if (action == "Query") {
    request.Caption(title + "(Building SQL)");
    const std::string statement = BuildSqlStatement(request.cgi.form);
    request.Caption(title + "(Submitting Query)");
    SQLSubmit(request, p.Location(), query_name, statement, report_name, format);
    // SQLSubmit has written the whole answer by now; true keeps DispatchRequest from adding an
    // HTML footer to JSON or CSV.
    return format != AnswerFormat::kHtml;
  } else if (action == "AddDBRecord" || action == "EditDBRecord" || action == "DeleteDBRecord") {
    if (format != AnswerFormat::kHtml) {
      RunRecordActionsForAnswer(request, action, format);
      return true;
    }
    RunRecordActions(request, action, report_name);
  } else if (action == "SendMail") {
    WritePageHeader(*request.out, "Veltro SMTP Module", "", request.gateway.VELTROSTYLE);
    if (!SendMailMessage(request, p.Location())) {
      throw GatewayError(kErrMail, kMailNotDelivered, "");
    }
    request.Line("<FONT SIZE=+1><B>Veltro Message:</B> <I>E-mail Sent Successfully</I></FONT>");
  } else {
    // A form without DBACTION also ends here, since kNotFound matches none of the names above.
    throw GatewayError(kErrDbAction);
  }
  return false;
}

}  // namespace

// Needs only the form, so a host can ask before any Request or settings exist. The names must stay
// in step with DispatchDbAction: a new action there that changes data has to be added here too, or
// hosts will take it for a reading one.
bool RequestChangesData(const FormFieldTable& form) {
  if (FormFieldValue(form, "ACTION") != "SubmitExternalQuery") return false;
  const std::string action = FormFieldValue(form, "DBACTION");
  return action == "AddDBRecord" || action == "EditDBRecord" || action == "DeleteDBRecord" ||
         action == "SendMail";
}

// Leaves the page open: the footer is added by DispatchRequest once the action has returned.
void WriteStatementPage(Request& request, const std::string& title, const std::string& statement) {
  WritePageHeader(*request.out,
                  HtmlEscape(title) + " Query Statement for " + request.database.DBName, "",
                  request.gateway.VELTROSTYLE);
  request.Line("<H2>SQL Statement:</H2>");
  request.Line("<P>" + HtmlEscape(statement) + "</P>");
}

void DispatchRequest(Request& request, const std::string& settings_path) {
  request.gateway = ReadGatewaySettings(settings_path);
  DispatchRequest(request);
}

void DispatchRequest(Request& request) {
  // An empty std::function tests false, so both confinement steps are skipped on this road.
  DispatchRequest(request, std::function<void(const Request&)>());
}

void DispatchRequest(Request& request, const std::function<void(const Request&)>& confine) {
  request.Caption("Veltro");
  request.params = ReadRequestParameters(request.cgi.form, request.gateway);
  RequestParameters& p = request.params;
  // Owns what request.workspace points to once SignOn has run, so that an exception from an action
  // still destroys the workspace.
  std::unique_ptr<db::Workspace> workspace;
  bool header_written = false;
  // Kept quirk: "NA" asks for a list that is not served, so it ends in 9000; forms rely on it.
  if (p.DBNAME == "NA") {
    p.ACTION = "ListDBs";
    // Called on this branch as well, so a caller's confinement is in force before the error for
    // the unknown ACTION is thrown.
    if (confine) confine(request);
  } else {
    request.database = ReadDatabaseSettings(p.DatabaseRoot, p.DBNAME);
    const DatabaseSettings& d = request.database;
    if (d.DBAccessBeep && request.sound != nullptr) {
      request.sound->Play(SlashPath(d.WaveName));
    }
    request.Caption(d.DBName);
    if (!d.Status) {
      WritePageHeader(*request.out, "Requested Database Off-Line", request.gateway.VELTROLOGO,
                      request.gateway.VELTROSTYLE);
      header_written = true;
      request.Line(d.DBName + " has been temporarly taken <I>Off-Line</I> by the DBA <I>" +
                   d.DBAName + "</I>. Please try again later.");
      // Replaces whatever the form asked for, so no query or record action runs on an off-line
      // database. The Exit branch then sees header_written and does not write a second header.
      p.ACTION = "Exit";
    }
    if (confine) confine(request);
    request.engine = db::MakeEngine(p.DBTYPE);
    SignOn(request);
    workspace.reset(request.workspace);
  }

  bool whole = false;  // a JSON or CSV answer, which takes no page footer
  if (p.ACTION == "GetQueryForm") {
    whole = ServeStoredQuery(request);
  } else if (p.ACTION == "SubmitExternalQuery") {
    whole = DispatchDbAction(request);
  } else if (p.ACTION == "Exit") {
    // A response needs its header lines, also when the form itself asks to exit.
    if (!header_written) WritePageHeader(*request.out, "", "", request.gateway.VELTROSTYLE);
    request.Line("Exiting gateway ...");
  } else {
    throw GatewayError(kErrAction);
  }

  request.Caption(request.database.DBName + "(Exiting)");
  if (!whole) WritePageFooter(*request.out, request.gateway.VELTROICON);
  // Only a request that ran without an exception reaches this explicit Close; after a throw the
  // unique_ptr's destructor does the work alone.
  if (workspace) workspace->Close();
  // The request outlives this function but the workspace does not, so the plain pointer must not
  // be left behind.
  request.workspace = nullptr;
}

}  // namespace veltro
