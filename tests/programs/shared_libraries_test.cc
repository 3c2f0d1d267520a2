// The gateway starts once per request: the libraries only some requests use
// (libpq for linked databases, shapelib for FoxPro folders, libcurl for mail)
// are loaded when first used, never named in its dynamic section.
#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test_support.h"

namespace veltro {
namespace {

TEST(SharedLibrariesTest, TheGatewayNeedsNoLibraryThatOnlySomeRequestsUse) {
  std::string out, err;
  const int status =
      testing::RunProgram({"/usr/bin/readelf", "--dynamic", VELTRO_BINARY}, "", &out, &err);
  if (status == 127) GTEST_SKIP() << "readelf is not installed";
  ASSERT_EQ(status, 0) << err;
  // Linked whole, it needs no library at all.
  if (out.find("There is no dynamic section") != std::string::npos) return;
  std::vector<std::string> needed;
  size_t at = 0;
  while ((at = out.find("(NEEDED)", at)) != std::string::npos) {
    const size_t open = out.find('[', at), close = out.find(']', open);
    ASSERT_NE(close, std::string::npos) << out;
    needed.push_back(out.substr(open + 1, close - open - 1));
    at = close;
  }
  // The reading works: every program needs libc.
  EXPECT_NE(std::find(needed.begin(), needed.end(), "libc.so.6"), needed.end()) << out;
  for (const std::string& library : needed) {
    for (const char* lazy : {"libpq.", "libshp.", "libcurl."}) {
      EXPECT_NE(library.rfind(lazy, 0), 0u) << library;
    }
  }
}

}  // namespace
}  // namespace veltro
