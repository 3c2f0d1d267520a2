// Sorting decoded form fields into the data file's form sections: names
// made unique (NAME, NAME_1, NAME_2 ...), values that the profile reader
// would change moved to files of their own, uploads kept apart.
#ifndef VELTRO_HOST_FORM_SECTIONS_H_
#define VELTRO_HOST_FORM_SECTIONS_H_

#include <string_view>
#include <vector>

#include "host/form_decoder.h"
#include "host/host.h"

namespace veltro {
namespace host {

struct FormSections {
  HeaderList literal;           // written into "Form Literal" as they are
  HeaderList external;          // each value written to a file of its own
  std::vector<FormPart> files;  // uploads, under their final names
};

// True when `name` can stand as a key of a data file line without changing
// its lines or sections: not empty, no "=", "[", "]" or control character,
// no blank at either end, not starting with ";" (a comment line).
bool IsSafeKeyName(std::string_view name);

// True when a value cannot stand in a "Form Literal" line as it is: over 254
// bytes, a blank at either end (the reader trims them), a control character
// or a double quote.
bool NeedsExternalFile(std::string_view value);

// Names the fields for the data file and sorts them. A name seen before
// (ASCII case ignored, as the profile reader compares keys) gets the first
// free suffix "_1", "_2", ... after the spelling it was first seen in.
// Throws GatewayError 400 for a name that is not IsSafeKeyName.
FormSections ArrangeFormFields(std::vector<FormPart> parts);

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_FORM_SECTIONS_H_
