// Small text helpers that every layer uses: blanks trimmed, the last part of
// a path, a whole file read (ASCII case is in ascii_case.h). Part of the
// ground floor: it includes nothing of the project.
#ifndef VELTRO_BASE_TEXT_H_
#define VELTRO_BASE_TEXT_H_

#include <string>
#include <string_view>

namespace veltro {

// `text` without the characters of `chars` at either end.
std::string_view Trim(std::string_view text, std::string_view chars);

// `text` without spaces at either end (tabs stay).
std::string_view TrimSpaces(std::string_view text);

// `text` without spaces and tabs at either end.
std::string_view TrimBlanks(std::string_view text);

// `text` without ASCII white space (space, tab, CR, LF, VT, FF) at either end.
std::string_view TrimWhitespace(std::string_view text);

// The last part of a slash-separated path, trailing slashes ignored; the
// path itself when it holds no slash, "" for "/".
std::string BaseName(std::string_view path);

// Reads the whole file at `path` as bytes into `contents`; false when it
// cannot be opened or read (`contents` is then unspecified).
bool ReadWholeFile(const std::string& path, std::string* contents);

}  // namespace veltro

#endif  // VELTRO_BASE_TEXT_H_
