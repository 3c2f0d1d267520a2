/*
 * Decides from an answer's finished headers whether another site's page may read it, so the
 * Content-Type has to be set before the call.
 */
#include "host/answer_origin.h"

#include "base/ascii_case.h"
#include "host/origin_check.h"

namespace veltro {
namespace host {

void AllowAnswerOrigin(const HttpRequest& request, const std::vector<std::string>& allowed,
                       HttpResponse* response) {
  const std::string* type = FindHeader(response->headers, "Content-Type");
  const std::string* origin = FindHeader(request.headers, "Origin");
  if (type == nullptr || origin == nullptr) return;
  // The parameters are cut off, so "Text/CSV; charset=utf-8" is compared as "text/csv"; without a
  // ";" the find gives npos and the whole value stays.
  const std::string media = AsciiLower(type->substr(0, type->find(';')));
  if (media != "application/json" && media != "text/csv") return;
  const std::string asking = NormalizeOrigin(*origin);
  if (asking.empty()) return;
  for (const std::string& one : allowed) {
    if (NormalizeOrigin(one) == asking) {
      response->headers.emplace_back("Access-Control-Allow-Origin", asking);
      response->headers.emplace_back("Vary", "Origin");
      return;
    }
  }
}

}  // namespace host
}  // namespace veltro
