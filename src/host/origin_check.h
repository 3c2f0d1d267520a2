// Refusing cross-site requests: a page of another site must not make a
// signed-on user's browser post forms that change records or send mail.
#ifndef VELTRO_HOST_ORIGIN_CHECK_H_
#define VELTRO_HOST_ORIGIN_CHECK_H_

#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace veltro {
namespace host {

// "scheme://host[:port]" in lower case, the scheme's default port left out;
// "" for text that is no such origin.
std::string NormalizeOrigin(std::string_view origin);

// The origin the request was sent to: its scheme with the Host header, or
// the server name and port when it has none.
std::string SiteOrigin(const HttpRequest& request);

// True when the request is not a GET, HEAD or OPTIONS and its Origin header
// names an origin other than the site's own and those in `allowed` ("null"
// included). A request without an Origin header is not refused.
bool IsCrossSiteRequest(const HttpRequest& request, const std::vector<std::string>& allowed);

// True when a GET or HEAD that a browser sent for another site's page
// (Sec-Fetch-Site "cross-site") asks the gateway to change records or send
// mail (its DBACTION). Such a link or image works like a cross-site post.
bool IsCrossSiteChange(const HttpRequest& request);

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_ORIGIN_CHECK_H_
