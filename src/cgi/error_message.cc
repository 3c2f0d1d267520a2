/*
 * Turns a GatewayError into two separate texts: ErrorLogLine makes the plain line for the server's
 * log, and ErrorMessage makes the markup for the error page. Each picks its wording by the error's
 * number, and mail errors, which share one number, are told apart by the error's form as well. The
 * two are worded apart on purpose of audience: the page may show the submitted value that was
 * refused, while the log mostly names only the cause. No state is kept between calls. The " (error
 * #N)" that ends each page message is read back when the error is answered as JSON or CSV, so its
 * shape matters outside this code.
 */
#include <string_view>

#include "cgi/cgi.h"
#include "html/html.h"

namespace veltro {
namespace {

// Starts with a space because it follows the closing tag of a field name: "The <I>ACTION</I>"
// becomes "The <I>ACTION</I> parameter for the submitted form was ...". It is converted to
// std::string where used, since a literal and a string_view cannot be joined with +.
constexpr std::string_view kInvalidOrMissing =
    " parameter for the submitted form was either invalid or missing.";

// The mail module's own markup around the escaped item.
std::string MailMessage(const GatewayError& error) {
  // The first two texts bring their own paragraph tags and the others do not. ErrorMessage adds
  // its number after whatever is returned here, so for those two it lands behind the closing tag.
  switch (error.form()) {
    case kMailFieldInvalid:
      return "<P>ERROR:(SMTP Module) Invalid " + HtmlEscape(error.text()) +
             " Parameter specified</P>";
    case kMailNotDelivered:
      return "<P>ERROR:(SMTP Module) Mail server timed out during send. Mail was NOT "
             "delivered.</P>";
    case kMailNameFailed:
      return "ERROR(NAME2ADDR): Encountered error while processing user name: " +
             HtmlEscape(error.text());
    default: return HtmlEscape(error.text());
  }
}

// What the log line says of each number: what was missing or refused, in
// words of the gateway's own, never a form's value.
std::string LogCause(const GatewayError& error) {
  // Cases with fixed words drop error.text() altogether, which is what keeps a refused value out
  // of the log. A number not listed leaves the switch and meets the range test below it.
  switch (error.number()) {
    case kErrExclusiveUse: return "the database is open for exclusive use";
    case kErrAction: return "the ACTION field is invalid or missing";
    case kErrDbName: return "the DBNAME field is invalid or missing";
    case kErrDbType: return "the DBTYPE field names no database type";
    case kErrDbPath: return "the DBPATH field is invalid or missing";
    case kErrDbAction: return "the DBACTION field is invalid or missing";
    case kErrDatabaseIni: return "the database's settings file is missing or unreadable";
    case kErrNoLogin: return "no UID and PWD fields and no web login for a secured database";
    case kErrUidPwd: return "the login was refused";
    case kErrWwwLogin: return "the web login was refused";
    case kErrSecurityType: return "the database type has no workgroup security";
    // Here the text is the settings file's name. It goes in unescaped because the log is plain
    // text; ErrorMessage escapes the same name for the page.
    case kErrGatewayIni: return "the gateway settings file " + error.text() + " cannot be read";
    case kErrReportSection: return "a section of the report file is missing";
    case kErrStartRec: return "the STARTREC field is invalid or out of range";
    case kErrMaxRec: return "the MAXREC field is invalid or out of range";
    case kErrMail:
      // Every branch returns, the default included, so control cannot run on into the
      // kErrConditional case below. A new form needs a return as well.
      switch (error.form()) {
        case kMailFieldInvalid: return "the mail field " + error.text() + " is missing";
        case kMailNotDelivered: return "the mail was not delivered";
        case kMailNameFailed: return "a recipient name could not be looked up";
        default: return "mail: " + error.text();
      }
    // The block may hold a cookie's value by now; the page shows it.
    case kErrConditional: return "an IF block of the report cannot be resolved";
    // OutputFile puts its bound into the text as decimal digits, so the default bound of 256 << 20
    // reads "268435456 bytes".
    case kErrOutputBound: return "the response passed its bound of " + error.text() + " bytes";
    case kErrCpuBound:
      return "the request passed its bound of " + error.text() + " seconds of processor time";
    case kErrConfinement: return "the run could not be confined: " + error.text();
    default: break;
  }
  // An engine's description may quote the statement that a form made.
  if (error.number() >= 3000 && error.number() < 4000) return "the database engine failed";
  // Reached by numbers that have no case and lie outside 3000 to 3999. Error 62, thrown for a
  // short external value, is logged with its own text, "Input past end of file".
  return error.text();
}

}  // namespace

// Joins the prefix, the cause and, when there is one, the detail given for the log. The 600 byte
// limit covers all three, so a long detail loses its end while the number and the start of the
// cause stay.
std::string ErrorLogLine(const GatewayError& error) {
  std::string line = "veltro: error " + std::to_string(error.number()) + ": " + LogCause(error);
  if (!error.log_detail().empty()) line += ": " + error.log_detail();
  // One line of the server's log, whatever a file held.
  if (line.size() > 600) line.resize(600);
  // Carriage return and line feed are among the bytes turned into spaces, so the text cannot begin
  // a second log line. The cast matters where char is signed: without it bytes from 0x80 up would
  // compare as negative, and UTF-8 text would be blanked too.
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return line;
}

// The result is markup that ErrorPageLines puts into the page as it stands, so any text that could
// hold a special character must be escaped here, and only once. ArmCpuBound also calls this ahead
// of time, for an error that may never happen.
std::string ErrorMessage(const GatewayError& error) {
  std::string message;
  switch (error.number()) {
    case kErrExclusiveUse:
      // The line breaks inside this text show on the page, because ErrorPageLines sets the message
      // between PRE tags.
      message =
          "The specified database is currently open for exclusive use by another user\r\n"
          "and therefore is unavailable for access. Try your query\r\n"
          "again in a few minutes. If you still can not access the database\r\n"
          "please let us know.";
      break;
    case kErrAction: message = "The <I>ACTION</I>" + std::string(kInvalidOrMissing); break;
    case kErrDbName: message = "The <I>DBNAME</I>" + std::string(kInvalidOrMissing); break;
    case kErrDbType: message = "The <I>DBTYPE</I>" + std::string(kInvalidOrMissing); break;
    case kErrDbPath: message = "The <I>DBPATH</I>" + std::string(kInvalidOrMissing); break;
    case kErrDbAction: message = "The <I>DBACTION</I>" + std::string(kInvalidOrMissing); break;
    case kErrDatabaseIni:
      message =
          "The initialization (*.INI) file for the specified database is either "
          "invalid or missing.";
      break;
    case kErrNoLogin:
      message =
          "The <I>UID</I> and/or <I>PWD</I> parameter for the submitted form was either "
          "invalid or missing, therefore the gateway attempted to use your WWW login name "
          "and password but could not determine these either. These parameters are "
          "required for access to secured databases.";
      break;
    case kErrUidPwd:
      message =
          "The user ID/password (UID/PWD) you specified is not valid for the "
          "requested database.";
      break;
    case kErrWwwLogin:
      message =
          "The WWW user ID/password you specified is not valid for the requested "
          "database.";
      break;
    case kErrSecurityType:
      message =
          "The gateway security module does NOT support the specified database "
          "type at this time.";
      break;
    case kErrGatewayIni:
      message = "The gateway initialization file <I>" + HtmlEscape(error.text()) +
                "</I> could NOT be found.";
      break;
    case kErrReportSection:
      message =
          "The gateway could NOT find a section of the specified report file. Check the "
          "report file for correct syntax.<P><B>Note:</B> <I>The report section and "
          "filed tags are CASE SENSITIVE. Section 'START' and 'END' tags MUST appear "
          "alone and on separate lines.</I></P>";
      break;
    case kErrStartRec:
      // Shows the refused value in brackets, escaped: a text of "0" gives "STARTREC parameter(0)
      // is either invalid ...".
      message = "The specified STARTREC parameter(" + HtmlEscape(error.text()) +
                ") is either invalid or out of range for the response set.";
      break;
    case kErrMaxRec:
      message = "The specified MAXREC parameter(" + HtmlEscape(error.text()) +
                ") is either invalid or out of range for the response set.";
      break;
    case kErrMail: message = MailMessage(error); break;
    case kErrConditional:
      message =
          "Veltro encounted an error while trying to resolve the following report "
          "conditional statement: " +
          HtmlEscape(error.text());
      break;
    case kErrOutputBound:
      // The text is not escaped here because OutputFile fills it with std::to_string of its bound:
      // digits only.
      message = "The response to the submitted form grew past the gateway's limit of " +
                error.text() + " bytes and was stopped. Ask for fewer records or fields.";
      break;
    case kErrCpuBound:
      // ArmCpuBound supplies the seconds, again through std::to_string, so there is nothing to
      // escape.
      message = "The submitted form took more than the gateway's limit of " + error.text() +
                " seconds of processor time and was stopped.";
      break;
    // What the kernel lacked goes to the server's log only.
    case kErrConfinement:
      message =
          "The gateway is set to answer only when it can confine itself, and this server's "
          "system cannot confine it.";
      break;
    // Platform and engine descriptions may quote what a form sent.
    default: message = HtmlEscape(error.text()); break;
  }
  // ErrorAnswerLines looks for the last " (error #" and takes what stands before the final bracket
  // as the number. Change this ending and that search together, and append nothing after it.
  return message + " (error #" + std::to_string(error.number()) + ")";
}

}  // namespace veltro
