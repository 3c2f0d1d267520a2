// The one error type of a request. The gateway's numbered errors, the
// platform's run-time errors and the database engine's errors all travel as a
// GatewayError to the entry point's handler, which writes the error page
// (ErrorMessage in cgi/ makes its text). Part of the ground floor: it
// includes nothing of the project.
#ifndef VELTRO_BASE_GATEWAY_ERROR_H_
#define VELTRO_BASE_GATEWAY_ERROR_H_

#include <stdexcept>
#include <string>
#include <utility>

namespace veltro {

// Error numbers. The gateway's own (9000 and up) take their message from
// ErrorMessage; the others carry their description with them.
enum ErrorNumber : int {
  kErrInvalidArgument = 5,  // "Invalid procedure call or argument"
  kErrOverflow = 6,         // "Overflow"
  kErrTypeMismatch = 13,    // "Type mismatch": a number that does not convert
  kErrFileNotFound = 53,    // "File not found"
  kErrPathAccess = 75,      // "Path/File access error"
  kErrExclusiveUse = 3045,  // database held open for exclusive use
  kErrAction = 9000,
  kErrDbName = 9001,
  kErrDbType = 9002,
  kErrDbPath = 9003,
  kErrDatabaseIni = 9004,
  kErrNoLogin = 9005,
  kErrUidPwd = 9006,
  kErrWwwLogin = 9007,
  kErrSecurityType = 9008,
  kErrGatewayIni = 9010,  // text: the settings file's path
  kErrReportSection = 9011,
  kErrDbAction = 9012,
  kErrStartRec = 9015,     // text: the STARTREC value as the form gives it
  kErrMaxRec = 9016,       // text: the MAXREC value
  kErrMail = 9018,         // form: a MailFault; text: its item
  kErrConditional = 9019,  // text: the failed block as the report file has it
  kErrOutputBound = 9020,  // text: the response's bound in bytes
  kErrCpuBound = 9021,     // text: the request's bound in seconds of processor time
  kErrConfinement = 9022,  // text: what the kernel could not restrict
};

// The message forms of kErrMail, each with the item its text carries.
enum MailFault : int {
  kMailFieldInvalid = 1,  // text: the mail field's name
  kMailNotDelivered = 2,  // no text
  kMailNameFailed = 3,    // text: the recipient item that could not be looked up
};

class GatewayError : public std::runtime_error {
 public:
  // `text` is the detail that the number's message needs (see ErrorNumber),
  // or, for a platform or engine error, its own description, always raw:
  // ErrorMessage escapes it. For the platform's numbers 5, 6, 13, 53 and 75
  // an empty text means the standard one.
  explicit GatewayError(int number, std::string text = std::string());
  // A number with several message forms (kErrMail and its MailFault).
  GatewayError(int number, int form, std::string text);

  int number() const { return number_; }
  // Which of the number's message forms; 0 for a number with one form.
  int form() const { return form_; }
  const std::string& text() const { return text_; }

  // What the server's log line adds where the page's text says too little
  // (which section, which file); never a form's value or a password.
  GatewayError& WithLogDetail(std::string detail) {
    log_detail_ = std::move(detail);
    return *this;
  }
  const std::string& log_detail() const { return log_detail_; }

 private:
  int number_;
  int form_ = 0;
  std::string text_;
  std::string log_detail_;
};

}  // namespace veltro

#endif  // VELTRO_BASE_GATEWAY_ERROR_H_
