// Refusing cross-site requests: a page of another site must not make a
// signed-on user's browser change records or send mail. Reading stays open
// to every origin.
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

// True when a browser sent the request from a page that is not the site's
// own nor of an origin in `allowed`: its Origin names another origin ("null"
// and unreadable ones included); or Sec-Fetch-Site says "cross-site" or
// "same-site" and no allowed Origin vouches for it; or, with neither header,
// its Referer names another origin. A request with none of the three (a
// program's, or an older browser's typed address) is not.
bool IsCrossSiteRequest(const HttpRequest& request, const std::vector<std::string>& allowed);

// True when the data file's form, read as the gateway reads it, asks to
// change records or send mail; also when the form cannot be read at all.
bool DataFileChangesData(const std::string& data_file);

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_ORIGIN_CHECK_H_
