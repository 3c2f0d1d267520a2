// A real SMTP server for tests: tests/mail/smtp_recorder.py (aiosmtpd) run
// with Debian's /usr/bin/python3 on a free 127.0.0.1 port, recording every
// message it accepts. Senders and recipients holding "refuse" are refused.
#ifndef VELTRO_TESTS_SUPPORT_SMTP_RECORDER_H_
#define VELTRO_TESTS_SUPPORT_SMTP_RECORDER_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace veltro {
namespace testing {

struct ReceivedMail {
  std::string sender;                   // MAIL FROM
  std::vector<std::string> recipients;  // RCPT TO, in order
  std::string data;                     // the message as received
};

class SmtpRecorder {
 public:
  // Starts the server; fails the test when it does not come up.
  SmtpRecorder();
  ~SmtpRecorder();
  SmtpRecorder(const SmtpRecorder&) = delete;
  SmtpRecorder& operator=(const SmtpRecorder&) = delete;

  const std::string& port() const { return port_; }
  // The messages accepted so far, in order.
  std::vector<ReceivedMail> Messages() const;

 private:
  TempDir folder_;
  pid_t pid_ = -1;
  std::string port_;
};

// A 127.0.0.1 port that nothing listens on (one just given up by the kernel).
std::string ClosedPort();

// The header lines of a received message, up to the empty line, CR LF cut.
std::vector<std::string> HeaderLines(const std::string& data);

}  // namespace testing
}  // namespace veltro

#endif  // VELTRO_TESTS_SUPPORT_SMTP_RECORDER_H_
