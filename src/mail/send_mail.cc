#include <cstdio>
#include <ctime>
#include <string>

#include "base/gateway_error.h"
#include "mail/mail.h"
#include "mail/mail_wire.h"
#include "mail/recipients.h"

namespace veltro {
namespace {

// The page side of the client's events: one line per report, and the
// MailSendComplete flag. The wait also ends on a reported failure, which
// would otherwise hold the request for the whole wait.
class SendProgress : public MailEvents {
 public:
  explicit SendProgress(Request& request) : request_(request) {}

  void OnDocumentState(int state) override {
    switch (state) {
      case kDocNone: request_.Line("SMTP: icDocNone reported..."); break;
      case kDocSendStart: request_.Line("SMTP: Send Start."); break;
      case kDocSendingHeaders: request_.Line("SMTP: Sending Headers..."); break;
      case kDocSendingData: request_.Line("SMTP: Sending Data..."); break;
      case kDocError:
        failed_ = true;
        request_.Line("SMTP: icDocError reported...");
        break;
      case kDocSendComplete:
        MailSendComplete = true;
        request_.Line("SMTP: Send Complete.");
        break;
      default: break;
    }
  }
  // The page keeps its fixed lines; the cause goes to the server's log.
  void OnError(const std::string& description) override {
    failed_ = true;
    LogNotSent(description);
    request_.Line("SMTP: Error encountered...");
  }
  void OnTimeout() override {
    failed_ = true;
    LogNotSent("the SMTP server did not answer in time");
    request_.Line("SMTP Timeout received...");
  }

  bool Done() const { return MailSendComplete || failed_; }

  static void LogNotSent(const std::string& cause) {
    std::fprintf(stderr, "veltro: mail not sent: %s\n", WithoutLineBreaks(cause).c_str());
  }

  bool MailSendComplete = false;

 private:
  Request& request_;
  bool failed_ = false;
};

// The longest line SMTP carries, CR LF not counted.
constexpr size_t kLongestWireLine = 998;

bool IsPresent(const std::string& value) { return value != kNotFound && !value.empty(); }

void Require(bool present, const char* field) {
  if (present) return;
  throw GatewayError(kErrMail, kMailFieldInvalid, field);
}

// Seconds since midnight as a single-precision number in its general form,
// fraction included.
std::string SecondsSinceMidnightText(Clock& clock) {
  float seconds = static_cast<float>(clock.SecondsSinceMidnight());
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.7g", seconds);
  return buffer;
}

}  // namespace

bool SendMailMessage(Request& request, const db::DatabaseLocation& location) {
  SystemClock system_clock;
  Clock& clock = request.clock != nullptr ? *request.clock : system_clock;
  MailClient& client = request.mail != nullptr ? *request.mail : DefaultMailClient();

  MailDocument document;
  document.host = request.gateway.SMTPHOST;
  document.port = request.gateway.SMTPPORT;

  std::string to = request.Field("MAIL_TO");
  Require(IsPresent(to), "MAIL_TO");
  document.headers.push_back({"To", ResolveRecipientList(request, to, location)});

  std::string cc = request.Field("MAIL_CC");
  std::string cc_addresses;
  if (IsPresent(cc)) {
    cc_addresses = ResolveRecipientList(request, cc, location);
  }
  document.headers.push_back({"CC", cc_addresses});

  // Line breaks typed into a form never reach a header: they would start
  // headers of the sender's own.
  std::string from = request.Field("MAIL_FROM");
  Require(IsPresent(from), "MAIL_FROM");
  from = WithoutLineBreaks(from);
  document.headers.push_back({"From", from});

  std::string subject = request.Field("MAIL_SUBJECT");
  Require(IsPresent(subject), "MAIL_SUBJECT");
  subject = WithoutLineBreaks(subject);
  const bool utf8_subject = HasEightBitBytes(subject);
  document.headers.push_back({"Subject", utf8_subject ? EncodedWords(subject) : subject});

  std::string message = request.Field("MAIL_MESSAGE");
  Require(IsPresent(message), "MAIL_MESSAGE");

  std::tm now = clock.LocalNow();
  document.headers.push_back(
      {"Message-Id",
       "<Veltro." + ShortDate(now) + "." + SecondsSinceMidnightText(clock) + "." + from + ">"});
  // An ASCII message keeps the plain header list; 8-bit text, or a line past
  // SMTP's 998 bytes, is labelled and encoded so that readers show it whole.
  const bool utf8_body = HasEightBitBytes(message);
  const bool encode_body = utf8_body || LongestLine(message) > kLongestWireLine;
  if (utf8_subject || encode_body) document.headers.push_back({"MIME-Version", "1.0"});
  document.headers.push_back({"Content-Type", utf8_subject || utf8_body
                                                  ? "text/plain; charset=UTF-8"
                                                  : "TEXT/PLAIN; charset=US-ASCII"});
  if (encode_body) {
    document.headers.push_back({"Content-Transfer-Encoding", "quoted-printable"});
    message = QuotedPrintable(message);
  }
  document.body = message + "\n\r";
  document.headers.push_back({"Content-Length", " " + std::to_string(document.body.size())});
  document.headers.push_back({"Date", MailDate(now)});

  SendProgress progress(request);
  client.SendDoc(document, progress);
  double start = clock.MonotonicSeconds();
  while (!progress.Done()) {
    double left = kMailWaitSeconds - (clock.MonotonicSeconds() - start);
    if (left <= 0) break;
    client.ProcessEvents(left);
  }
  if (!progress.Done()) SendProgress::LogNotSent("no end of the send reported within the wait");
  return progress.MailSendComplete;
}

}  // namespace veltro
