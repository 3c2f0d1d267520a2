// The message as it goes to the server: the envelope taken from the headers
// and the text of headers and body with CR LF line ends.
#ifndef VELTRO_MAIL_MAIL_WIRE_H_
#define VELTRO_MAIL_MAIL_WIRE_H_

#include <string>
#include <string_view>
#include <vector>

#include "mail/mail.h"

namespace veltro {

// The address of one header value: the text between "<" and the next ">"
// when it has them, otherwise the whole value; blanks around it dropped.
std::string EnvelopeAddress(std::string_view value);

// The envelope sender: the address of the first "From" header ("" without).
std::string EnvelopeSender(const std::vector<MailHeader>& headers);

// The envelope recipients: the addresses of every "To" and "CC" header,
// whose values are lists separated by ","; empty entries are left out.
std::vector<std::string> EnvelopeRecipients(const std::vector<MailHeader>& headers);

// `text` with every CR and LF turned into a blank.
std::string WithoutLineBreaks(std::string_view text);

// "Name: value" lines in list order (line breaks in values made blanks), an
// empty line, and the body with each line end (CR LF, LF CR, LF or CR) made
// CR LF.
std::string WireMessage(const std::vector<MailHeader>& headers, std::string_view body);

}  // namespace veltro

#endif  // VELTRO_MAIL_MAIL_WIRE_H_
