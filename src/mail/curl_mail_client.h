// The SMTP client over libcurl. The library is loaded with dlopen the first
// time a message is sent, so that requests that send none do not pay for
// loading it and everything it pulls in.
#ifndef VELTRO_MAIL_CURL_MAIL_CLIENT_H_
#define VELTRO_MAIL_CURL_MAIL_CLIENT_H_

#include <deque>
#include <memory>
#include <string>

#include "mail/mail.h"

namespace veltro {

class CurlMailClient : public MailClient {
 public:
  CurlMailClient();
  ~CurlMailClient() override;
  CurlMailClient(const CurlMailClient&) = delete;
  CurlMailClient& operator=(const CurlMailClient&) = delete;

  // Starts the SMTP transfer; a document without host, a numeric port, a
  // sender or a recipient, or a missing libcurl, is reported as an error.
  void SendDoc(const MailDocument& document, MailEvents& events) override;
  // Runs the transfer for at most `max_seconds`, then delivers what it
  // reported.
  void ProcessEvents(double max_seconds) override;

 private:
  struct Transfer;
  struct Event {
    enum Kind { kState, kError, kTimeout } kind;
    int state = 0;
    std::string description;
  };

  void Queue(Event event) { pending_.push_back(std::move(event)); }
  void Deliver();
  void EndTransfer();

  MailEvents* events_ = nullptr;
  std::deque<Event> pending_;
  std::unique_ptr<Transfer> transfer_;
};

}  // namespace veltro

#endif  // VELTRO_MAIL_CURL_MAIL_CLIENT_H_
