// Mail: member and group names resolved to addresses through the database's
// Members and Membership tables, and one plain-text message sent through an
// SMTP client whose progress is written into the page.
#ifndef VELTRO_MAIL_MAIL_H_
#define VELTRO_MAIL_MAIL_H_

#include <string>
#include <vector>

#include "request/request.h"

namespace veltro {

// One header of a message; headers go out in the order of their list.
struct MailHeader {
  std::string name;
  std::string value;
};

// What a client is asked to send: the server as the settings give it, the
// ordered header list and the body.
struct MailDocument {
  std::string host;
  std::string port;
  std::vector<MailHeader> headers;
  std::string body;
};

// The document-input states a client reports.
enum MailDocState : int {
  kDocNone = 0,
  kDocSendStart = 1,
  kDocSendingHeaders = 2,
  kDocSendingData = 3,
  kDocError = 4,
  kDocSendComplete = 5,
};

// What a client reports while it sends. Events are delivered only from
// inside MailClient::ProcessEvents, on the caller's thread.
class MailEvents {
 public:
  virtual ~MailEvents() = default;
  virtual void OnDocumentState(int state) = 0;
  // The send failed; `description` says why (for diagnostics only).
  virtual void OnError(const std::string& description) = 0;
  virtual void OnTimeout() = 0;
};

// The SMTP client. Owned by the mail subsystem; the dispatcher leaves
// Request::mail null for the default client (tests replace it).
class MailClient {
 public:
  virtual ~MailClient() = default;
  // Starts sending `document` and returns at once; progress, failure and
  // completion reach `events`, which must outlive the send. A later SendDoc
  // drops an unfinished send. A document that cannot be sent (no host or
  // port, no recipient) is reported as an error, never thrown.
  virtual void SendDoc(const MailDocument& document, MailEvents& events) = 0;
  // Lets pending events run for at most `max_seconds`; may return earlier.
  virtual void ProcessEvents(double max_seconds) = 0;
};

// The libcurl client, loaded the first time a message is sent.
MailClient& DefaultMailClient();

// How long SendMailMessage waits for the client at most, in seconds.
inline constexpr double kMailWaitSeconds = 60;

// Sends the message of the MAIL_ form fields; true when the client reported
// the send complete within the wait. Throws 9018 for a missing mail field or
// a recipient that cannot be looked up. Recipients are looked up in the
// database at `location`.
bool SendMailMessage(Request& request, const db::DatabaseLocation& location);

}  // namespace veltro

#endif  // VELTRO_MAIL_MAIL_H_
