// Cross-origin reads of the gateway's JSON and CSV answers.
#ifndef VELTRO_HOST_ANSWER_ORIGIN_H_
#define VELTRO_HOST_ANSWER_ORIGIN_H_

#include <string>
#include <vector>

#include "host/host.h"

namespace veltro {
namespace host {

// Lets the page of the request's Origin read `response` when that origin is
// one of `allowed` and the answer is JSON or CSV: Access-Control-Allow-Origin
// naming it, and Vary: Origin. Changes nothing otherwise; pages and other
// origins stay unreadable to other sites, and the cross-site change guard
// is not touched.
void AllowAnswerOrigin(const HttpRequest& request, const std::vector<std::string>& allowed,
                       HttpResponse* response);

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_ANSWER_ORIGIN_H_
