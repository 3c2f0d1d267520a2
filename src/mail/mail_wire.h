// The message as it goes to the server: the envelope taken from the headers
// and the text of headers and body with CR LF line ends.
#ifndef VELTRO_MAIL_MAIL_WIRE_H_
#define VELTRO_MAIL_MAIL_WIRE_H_

#include <ctime>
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

// "Name: value" lines in list order, an empty line, and the body with each
// line end (CR LF, LF CR, LF or CR) made CR LF. In values a CR LF followed by
// a blank is kept as a fold; every other CR and LF is made a blank.
std::string WireMessage(const std::vector<MailHeader>& headers, std::string_view body);

// True when `text` holds a byte outside 7-bit ASCII.
bool HasEightBitBytes(std::string_view text);

// The length in bytes of the longest line of `text`, line ends as
// WireMessage reads them.
size_t LongestLine(std::string_view text);

// `text` as UTF-8 "B" encoded-words of at most 64 characters, none splitting
// a character, joined by folds (CR LF and a blank), so that each line of a
// header that holds them stays within 76 characters.
std::string EncodedWords(std::string_view text);

// `text` in quoted-printable: line ends (any form) become hard CR LF breaks,
// soft breaks keep every line within 76 characters, and blanks before a line
// end are encoded.
std::string QuotedPrintable(std::string_view text);

// `local` as the date of a message header, "Thu, 20 Dec 2026 13:45:30 +0100",
// the offset from the time's tm_gmtoff.
std::string MailDate(const std::tm& local);

}  // namespace veltro

#endif  // VELTRO_MAIL_MAIL_WIRE_H_
