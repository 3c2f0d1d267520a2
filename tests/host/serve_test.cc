// veltro-serve as a browser meets it: real HTTP requests to the real
// program, which runs the real gateway.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "host_fixture.h"
#include "test_support.h"

#ifdef VELTRO_SERVE_BINARY

namespace veltro {
namespace {

using hosttest::Exchange;
using hosttest::RawRequest;
using hosttest::RawResponse;

const char kQuery[] =
    "ACTION=SubmitExternalQuery&DBPATH=&DBTYPE=ACCESS&DBNAME=shop&DBACTION=Query"
    "&QUERYNAME=Orders&FIELDS0=OrderID%2C+Customer&FROM0=Orders"
    // The blank after OR is part of the clause: trimmed, the SQL breaks.
    "&WHERE0=Customer+%3D+%27c3%27+OR+&WHERE1=Qty+%3D+5&ORDERBY0=OrderID";

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    serve_ = site_.root() + "/bin/veltro-serve";
    std::filesystem::copy_file(VELTRO_SERVE_BINARY, serve_);
    requests_ = tmp_.path() + "/requests";
    pages_ = tmp_.path() + "/pages";
    testing::MakeDirs(requests_);
    testing::MakeDirs(pages_);
    testing::WriteFile(pages_ + "/index.html", "<P>home</P>");
    testing::WriteFile(pages_ + "/.env", "secret");
    testing::WriteFile(tmp_.path() + "/secret.txt", "secret");
    hosttest::AddShopDatabase(site_, 6);
  }

  void StartServe(std::vector<std::string> args = {}) {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "--veltro") MakeWarmStandIn(args[i + 1]);
    }
    server_.Stop();
    port_ = hosttest::FreePort();
    std::vector<std::string> argv = {serve_, "--site", pages_, "--port", std::to_string(port_)};
    argv.insert(argv.end(), args.begin(), args.end());
    log_ = tmp_.path() + "/serve.log";
    ASSERT_TRUE(server_.Start(argv, {"TMPDIR=" + requests_}, tmp_.path() + "/serve.out", log_));
    ASSERT_TRUE(hosttest::WaitForPort(port_)) << testing::ReadFile(log_);
  }

  RawResponse Send(const std::string& method, const std::string& path, const std::string& body = "",
                   const std::string& headers = "",
                   const std::string& type = "application/x-www-form-urlencoded") {
    return Exchange(port_,
                    RawRequest(port_, method, path, method == "GET" ? "" : type, body, headers));
  }

  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Makes a one-shot stand-in script also serve as a warm worker: started
  // with --worker it answers each data file path that comes on descriptor 3
  // as it would answer one run, in a subshell without that descriptor.
  static void MakeWarmStandIn(const std::string& path) {
    std::string script = testing::ReadFile(path);
    const std::string kShebang = "#!/bin/sh\n";
    if (script.rfind(kShebang, 0) != 0 || script.find("serve_one()") != std::string::npos) return;
    testing::WriteFile(
        path, kShebang + "serve_one() {\n" + script.substr(kShebang.size()) +
                  "}\n"
                  "if [ \"$1\" = --worker ]; then\n"
                  "  echo ready >&3\n"
                  "  while read -r data <&3; do (serve_one \"$data\" 3>&-); echo done >&3; "
                  "done\n"
                  "  exit 0\n"
                  "fi\n"
                  "serve_one \"$@\"\n");
  }

  // A gateway stand-in: a shell script that answers with `answer`, shell
  // text whose output goes to the output file after a text/plain header.
  std::string WriteGateway(const std::string& name, const std::string& answer) {
    const std::string path = tmp_.path() + "/" + name;
    testing::WriteFile(path,
                       "#!/bin/sh\n"
                       "out=$(sed -n 's/^Output File=//p' \"$1\" | tr -d '\\r')\n"
                       "{ printf 'Content-type: text/plain\\r\\n\\r\\n'; " +
                           answer + "; } > \"$out\"\n");
    chmod(path.c_str(), 0755);
    return path;
  }

  // A line of the server's /proc status, in kB ("VmHWM", "VmRSS").
  long ServerMemory(const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(server_.pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    }
    return -1;
  }

  testing::GatewaySite site_;
  testing::TempDir tmp_;
  std::string serve_, requests_, pages_, log_;
  hosttest::Process server_;
  int port_ = 0;
};

TEST_F(ServeTest, GatewayPagesAreDeclaredUtf8UnlessToldOtherwise) {
  for (const char* charset : {"", "utf-8"}) {
    StartServe(*charset ? std::vector<std::string>{} : std::vector<std::string>{"--charset", ""});
    RawResponse page = Send("POST", "/cgi-bin/veltro", kQuery);
    EXPECT_EQ(page.status, 200);
    const std::string declared = *charset ? "text/html; charset=utf-8\r\n" : "text/html\r\n";
    EXPECT_NE(page.head.find("Content-type: " + declared), std::string::npos) << page.head;
  }
}

TEST_F(ServeTest, PagesAndGatewayRequests) {
  StartServe();
  RawResponse home = Send("GET", "/");
  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(home.body, "<P>home</P>");

  for (const std::string& request : {std::string("POST"), std::string("GET")}) {
    RawResponse table = request == "POST" ? Send("POST", "/cgi-bin/veltro", kQuery)
                                          : Send("GET", std::string("/cgi-bin/veltro?") + kQuery);
    EXPECT_EQ(table.status, 200) << request << table.body;
    EXPECT_NE(table.head.find("Content-type: text/html"), std::string::npos);
    EXPECT_NE(table.body.find("c3"), std::string::npos) << table.body;
    EXPECT_NE(table.body.find("c5"), std::string::npos);
    EXPECT_EQ(table.body.find("c4"), std::string::npos);
  }

  RawResponse error = Send("POST", "/cgi-bin/veltro", "DBNAME=shop");
  EXPECT_EQ(error.status, 500);
  EXPECT_NE(error.body.find("Gateway Error Message"), std::string::npos);
  EXPECT_NE(error.body.find("(error #9000)"), std::string::npos);
  // One Date, the server's, in the standard form: not the error page's own.
  const std::regex date(
      "\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d [A-Z][a-z]{2} \\d{4} "
      "\\d\\d:\\d\\d:\\d\\d GMT(\r\n|$)");
  for (const RawResponse* r : {&home, &error}) {
    EXPECT_TRUE(std::regex_search(r->head, date)) << r->head;
    EXPECT_EQ(r->head.find("Date:"), r->head.rfind("Date:")) << r->head;
  }
  EXPECT_TRUE(hosttest::FolderEntries(requests_).empty());
}

// The head without its Date line, which two runs a moment apart may differ in.
std::string HeadWithoutDate(std::string head) {
  size_t date = head.find("\r\nDate: ");
  if (date != std::string::npos) head.erase(date, head.find("\r\n", date + 2) - date);
  return head;
}

TEST_F(ServeTest, WarmWorkersAnswerAsOneExecPerRequest) {
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"POST", kQuery}, {"GET", kQuery}, {"POST", "DBNAME=shop"}, {"POST", "ACTION=Nothing"}};
  std::vector<RawResponse> answers[2];
  for (int exec = 0; exec < 2; ++exec) {
    StartServe(exec ? std::vector<std::string>{"--exec-per-request"} : std::vector<std::string>{});
    for (const auto& [method, form] : requests) {
      answers[exec].push_back(method == "GET" ? Send("GET", "/cgi-bin/veltro?" + form)
                                              : Send("POST", "/cgi-bin/veltro", form));
    }
  }
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(answers[0][i].status, answers[1][i].status) << requests[i].second;
    EXPECT_EQ(HeadWithoutDate(answers[0][i].head), HeadWithoutDate(answers[1][i].head));
    EXPECT_EQ(answers[0][i].body, answers[1][i].body) << requests[i].second;
  }
  EXPECT_EQ(answers[0][0].status, 200);
  EXPECT_TRUE(hosttest::FolderEntries(requests_).empty());
}

TEST_F(ServeTest, CrashedWorkerFailsItsRequestOnly) {
  StartServe({"--veltro",
              WriteGateway("crashing-gateway", "grep -q CRASH \"$1\" && kill -SEGV $$; echo fine"),
              "--gateway-path", "/gw", "--max-runs", "1"});
  EXPECT_EQ(Send("GET", "/gw?A=1").body, "fine\n");
  EXPECT_EQ(Send("GET", "/gw?CRASH=1").status, 502);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Send("GET", "/gw?A=1").body, "fine\n");
  EXPECT_TRUE(hosttest::FolderEntries(requests_).empty());
}

TEST_F(ServeTest, HostileRequestsGetClearRefusals) {
  StartServe();
  std::string many;
  for (int i = 0; i < 10000; ++i) many += "F" + std::to_string(i) + "=1&";
  const std::string multipart = "multipart/form-data; boundary=B";
  struct Case {
    const char* what;
    std::string method, path, body, type;
    int status;
  } cases[] = {
      {"body over 10 MB", "POST", "/cgi-bin/veltro", std::string(10 * 1024 * 1024 + 1, 'a'),
       "application/x-www-form-urlencoded", 413},
      {"10,000 fields", "POST", "/cgi-bin/veltro", many, "application/x-www-form-urlencoded", 400},
      {"multipart never closed", "POST", "/cgi-bin/veltro",
       "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx", multipart, 400},
      {"multipart without boundary", "POST", "/cgi-bin/veltro", "--B--", "multipart/form-data",
       400},
      {"name with =", "POST", "/cgi-bin/veltro", "ACTION%3Dx=1",
       "application/x-www-form-urlencoded", 400},
      {"name with a section", "POST", "/cgi-bin/veltro", "%5BSystem%5D=1",
       "application/x-www-form-urlencoded", 400},
      {"name with a line end", "GET", "/cgi-bin/veltro?A%0D%0AOutput+File=1", "", "", 400},
      {"multipart name with a line end", "POST", "/cgi-bin/veltro",
       "--B\r\nContent-Disposition: form-data; name=\"a\nb\"\r\n\r\nx\r\n--B--\r\n", multipart,
       400},
      {"climbing out of the site", "GET", "/../secret.txt", "", "", 400},
      {"climbing, encoded", "GET", "/%2e%2e/secret.txt", "", "", 400},
      {"post to a page", "POST", "/index.html", "a=1", "application/x-www-form-urlencoded", 405},
      {"a hidden file of the site", "GET", "/.env", "", "", 404},
  };
  for (const Case& c : cases) {
    RawResponse r = Exchange(port_, RawRequest(port_, c.method, c.path, c.type, c.body));
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.head;
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << c.what;
  }
  EXPECT_TRUE(hosttest::FolderEntries(requests_).empty());
  EXPECT_EQ(Send("GET", "/").status, 200);  // still serving
}

TEST_F(ServeTest, OtherSitesMayReadButNotChange) {
  hosttest::AllowShopDeletes(site_);
  StartServe({"--allow-origin", "http://partner.example"});
  const std::string orders = "SELECT COUNT(*) FROM Orders";
  const std::string del =
      "ACTION=SubmitExternalQuery&DBPATH=&DBTYPE=ACCESS&DBNAME=shop"
      "&DBACTION=DeleteDBRecord&KEYFIELD0=Orders.OrderID&KEYVALUE0=";
  // Reading is open to every page, wherever it comes from.
  EXPECT_EQ(Send("POST", "/cgi-bin/veltro", kQuery, "Origin: http://evil.example\r\n").status, 200);
  EXPECT_EQ(Send("POST", "/cgi-bin/veltro", kQuery, "Origin: null\r\n").status, 200);

  struct Case {
    const char* what;
    std::string method, target, body, headers;
    int status;
  } refused[] = {
      {"foreign post", "POST", "/cgi-bin/veltro", del + "1", "Origin: http://evil.example\r\n",
       403},
      {"post from a file", "POST", "/cgi-bin/veltro", del + "1", "Origin: null\r\n", 403},
      {"image on another site", "GET", "/cgi-bin/veltro?" + del + "1", "",
       "Sec-Fetch-Site: cross-site\r\n", 403},
      {"sibling subdomain", "GET", "/cgi-bin/veltro?" + del + "1", "",
       "Sec-Fetch-Site: same-site\r\n", 403},
      // The gateway reads a key list cut at 4095 characters, keys with case
      // ignored: the cut name "DBACTION" takes the value of "dbaction".
      {"field name cut", "GET",
       "/cgi-bin/veltro?ACTION=SubmitExternalQuery&DBPATH=&DBTYPE=ACCESS&DBNAME=shop"
       "&dbaction=DeleteDBRecord&KEYFIELD0=Orders.OrderID&KEYVALUE0=1&" +
           std::string(4029, 'x') + "=1&DBACTIONzzzz=1",
       "", "Sec-Fetch-Site: cross-site\r\n", 403},
      {"preflight", "OPTIONS", "/cgi-bin/veltro?" + del + "1", "",
       "Origin: http://evil.example\r\n", 405},
      {"put", "PUT", "/cgi-bin/veltro?" + del + "1", "", "", 405},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(Send(c.method, c.target, c.body, c.headers).status, c.status) << c.what;
  }
  EXPECT_EQ(testing::QueryValue(site_.DatabaseFile("shop"), orders), "6");

  EXPECT_EQ(Send("POST", "/cgi-bin/veltro", del + "1", "Origin: http://partner.example\r\n").status,
            200);
  EXPECT_EQ(Send("POST", "/cgi-bin/veltro", del + "2", "Origin: " + Origin() + "\r\n").status, 200);
  EXPECT_EQ(
      Send("GET", "/cgi-bin/veltro?" + del + "3", "", "Sec-Fetch-Site: same-origin\r\n").status,
      200);
  EXPECT_EQ(Send("POST", "/cgi-bin/veltro", del + "4").status, 200);  // a program's post
  EXPECT_EQ(testing::QueryValue(site_.DatabaseFile("shop"), orders), "2");
}

// Brotli at the library's setting took a minute of processor time for a
// large page; gzip is offered instead.
TEST_F(ServeTest, CompressesWithGzipNotBrotli) {
  testing::WriteFile(pages_ + "/big.html", std::string(100000, 'a'));
  StartServe();
  struct Case {
    const char* accepts;
    const char* encoding;  // "" for none
  } cases[] = {{"br", ""}, {"br, gzip", "gzip"}, {"gzip;q=0.5, BR ;q=1", "gzip"}, {"", ""}};
  for (const Case& c : cases) {
    RawResponse r =
        Send("GET", "/big.html", "", std::string("Accept-Encoding: ") + c.accepts + "\r\n");
    EXPECT_EQ(r.status, 200);
    const std::string header = std::string("Content-Encoding: ") + c.encoding;
    if (*c.encoding) {
      EXPECT_NE(r.head.find(header), std::string::npos) << c.accepts << "\n" << r.head;
    } else {
      EXPECT_EQ(r.head.find("Content-Encoding"), std::string::npos) << c.accepts << "\n" << r.head;
    }
  }
}

TEST_F(ServeTest, AnswersOnlyToItsOwnHostNames) {
  StartServe({"--host-name", "shop.example"});
  auto get = [this](const std::string& host) {
    std::string request = "GET / HTTP/1.1\r\n";
    if (!host.empty()) request += "Host: " + host + "\r\n";
    return Exchange(port_, request + "Connection: close\r\n\r\n").status;
  };
  const std::string port = ":" + std::to_string(port_);
  EXPECT_EQ(get("127.0.0.1" + port), 200);
  EXPECT_EQ(get("LocalHost" + port), 200);
  EXPECT_EQ(get("[::1]" + port), 200);
  EXPECT_EQ(get("shop.example"), 200);
  // A name rebound to this address: its pages are another origin.
  EXPECT_EQ(get("evil.example" + port), 421);
  EXPECT_EQ(get("127.0.0.1.evil.example"), 421);
  EXPECT_EQ(get(""), 400);
}

TEST_F(ServeTest, LogsEachRequestWithoutValuesOrPasswords) {
  StartServe();
  Send("POST", "/cgi-bin/veltro", "DBNAME=shop&PWD=Hunter2value",
       "Authorization: Basic YWxpY2U6SHVudGVyMnBhc3M=\r\n");  // alice:Hunter2pass
  Send("GET", "/cgi-bin/veltro?UID=alice&PWD=Hunter2query");
  Send("GET", "/missing.html");
  server_.Stop();
  std::string log = testing::ReadFile(log_);
  EXPECT_NE(log.find("POST /cgi-bin/veltro 500 "), std::string::npos) << log;
  EXPECT_NE(log.find("GET /cgi-bin/veltro 500 "), std::string::npos) << log;
  EXPECT_NE(log.find("GET /missing.html 404 "), std::string::npos) << log;
  EXPECT_EQ(log.find("Hunter2"), std::string::npos) << log;
  EXPECT_EQ(log.find("alice"), std::string::npos) << log;
}

TEST_F(ServeTest, RunPastItsTimeLimitIsEndedWith504) {
  const std::string pid_file = tmp_.path() + "/gateway.pid";
  const std::string slow = tmp_.path() + "/slow-gateway";
  testing::WriteFile(slow, "#!/bin/sh\necho $$ > " + pid_file + "\nexec sleep 60\n");
  chmod(slow.c_str(), 0755);
  StartServe({"--veltro", slow, "--gateway-path", "/cgi-bin/veltro", "--time-limit", "1"});
  RawResponse r = Send("POST", "/cgi-bin/veltro", "ACTION=x");
  EXPECT_EQ(r.status, 504);
  int pid = std::atoi(testing::ReadFile(pid_file).c_str());
  ASSERT_GT(pid, 0);
  EXPECT_NE(kill(pid, 0), 0);  // killed and reaped
  EXPECT_TRUE(hosttest::FolderEntries(requests_).empty());
}

TEST_F(ServeTest, DataFileAsTheGatewayGetsIt) {
  const std::string echo = tmp_.path() + "/echo-gateway";
  hosttest::WriteEchoGateway(echo);
  StartServe({"--veltro", echo, "--gateway-path", "/gw"});
  RawResponse r = Send("POST", "/gw/extra?Q=1",
                       "--B\r\nContent-Disposition: form-data; name=\"NOTE\"\r\n\r\n two words \r\n"
                       "--B\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"a.txt\"\r\n"
                       "Content-Type: text/plain\r\n\r\nhello\r\n--B--\r\n",
                       "Authorization: Basic YWxpY2U6czNjcmV0\r\nUser-Agent: tester\r\n",
                       "multipart/form-data; boundary=B");
  ASSERT_EQ(r.status, 200) << r.body;
  for (const char* line : {"Request Method=POST", "Executable Path=/gw", "Logical Path=/extra",
                           "Query String=Q=1", "User Agent=tester", "Q=1", "[Form External]",
                           "NOTE=", "[Form File]", "doc=[", "] 5 text/plain binary [a.txt]"}) {
    EXPECT_NE(r.body.find(line), std::string::npos) << line << "\n" << r.body;
  }
  // Without a workgroup no login is checked, so none is handed on.
  EXPECT_EQ(r.body.find("Authenticated"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("YWxpY2U6czNjcmV0"), std::string::npos) << r.body;
}

TEST_F(ServeTest, LargePageIsStreamedWithoutGrowingTheServer) {
  const size_t kLines = 1'000'000;  // 44 MB
  const size_t kLine = sizeof "row 0000001 of the page....................\n" - 1;
  StartServe({"--veltro",
              WriteGateway("big-gateway", "seq -f 'row %07.0f of the page....................' " +
                                              std::to_string(kLines)),
              "--gateway-path", "/gw"});
  EXPECT_EQ(Send("GET", "/gw").status, 200);  // the server's own start-up is over
  const long before = ServerMemory("VmRSS");
  ASSERT_GT(before, 0);
  RawResponse page = Send("GET", "/gw");
  const long peak = ServerMemory("VmHWM");
  ASSERT_EQ(page.status, 200);
  ASSERT_EQ(page.body.size(), kLines * kLine);
  EXPECT_EQ(page.body.compare(0, kLine, "row 0000001 of the page....................\n"), 0);
  EXPECT_EQ(page.body.compare(page.body.size() - kLine, kLine,
                              "row 1000000 of the page....................\n"),
            0);
  EXPECT_NE(page.head.find("Content-Length: " + std::to_string(kLines * kLine)), std::string::npos);
  EXPECT_LT(peak - before, 8 * 1024) << "kB before " << before << ", peak " << peak;
  EXPECT_TRUE(hosttest::FolderEntries(requests_).empty());

  // Compressed for a client that takes it, in chunks, and the same once decoded.
  if (access("/usr/bin/curl", X_OK) == 0) {
    std::string out, err;
    testing::RunProgram(
        {"/usr/bin/curl", "-s", "--compressed", "-H", "Accept-Encoding: gzip", "-D",
         tmp_.path() + "/head", "http://127.0.0.1:" + std::to_string(port_) + "/gw"},
        "", &out, &err);
    EXPECT_TRUE(out == page.body) << out.size();
    const std::string head = testing::ReadFile(tmp_.path() + "/head");
    EXPECT_NE(head.find("Transfer-Encoding: chunked"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Encoding: "), std::string::npos) << head;
  }
}

// A line of an ls -l of /proc/self/fd: "N -> target".
std::vector<std::string> OpenDescriptors(const std::string& listing) {
  std::vector<std::string> fds;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    size_t name = line.rfind(' ', arrow - 1);
    fds.push_back(line.substr(name + 1));
  }
  return fds;
}

TEST_F(ServeTest, GatewayGetsNoneOfTheServersDescriptors) {
  StartServe(
      {"--veltro", WriteGateway("fd-gateway", "ls -l /proc/self/fd/"), "--gateway-path", "/gw"});
  // Other clients' connections, open while the gateway runs.
  std::vector<int> others;
  for (int i = 0; i < 3; ++i) others.push_back(hosttest::Connect(port_));
  RawResponse r = Send("GET", "/gw");
  for (int fd : others) close(fd);
  ASSERT_EQ(r.status, 200) << r.body;
  // Standard input, output and error, and the folder listing that ls opens.
  std::vector<std::string> fds = OpenDescriptors(r.body);
  EXPECT_EQ(fds.size(), 4u) << r.body;
  EXPECT_EQ(r.body.find("socket:"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("0 -> /dev/null"), std::string::npos) << r.body;
}

bool IsGone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t paren = text.rfind(')');
  return text.empty() || (paren != std::string::npos && text.compare(paren + 1, 3, " Z ") == 0);
}

TEST_F(ServeTest, KilledServerTakesItsRunAlongAndTheNextOneClearsItsFolder) {
  const std::string pid_file = tmp_.path() + "/gateway.pid";
  const std::string slow = tmp_.path() + "/slow-gateway";
  testing::WriteFile(slow, "#!/bin/sh\necho $$ > " + pid_file + ".tmp\nmv " + pid_file + ".tmp " +
                               pid_file + "\nexec sleep 20\n");
  chmod(slow.c_str(), 0755);
  StartServe({"--veltro", slow, "--gateway-path", "/gw"});
  // Left by others: a live process's, a foreign name, and one whose maker is gone.
  const std::string live = requests_ + "/veltro-" + std::to_string(getpid()) + "-Live00";
  const std::string foreign = requests_ + "/veltro-Other0";
  // A number no process can have: a child that has ended may see its number
  // given again while other tests run.
  const long dead = std::atol(testing::ReadFile("/proc/sys/kernel/pid_max").c_str()) + 1;
  const std::string stale = requests_ + "/veltro-" + std::to_string(dead) + "-Dead00";
  for (const std::string& folder : {live, foreign, stale}) testing::MakeDirs(folder);
  testing::WriteFile(stale + "/request.ini", "Authenticated Password=s3cret\r\n");

  std::thread client([this] { Send("POST", "/gw", "ACTION=x"); });
  for (int i = 0; i < 500 && !std::filesystem::exists(pid_file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool started = std::filesystem::exists(pid_file);
  const size_t folders = hosttest::FolderEntries(requests_).size();
  kill(server_.pid(), SIGKILL);
  server_.Stop();
  client.join();
  ASSERT_TRUE(started);
  EXPECT_EQ(folders, 4u);
  const int gateway = std::atoi(testing::ReadFile(pid_file).c_str());
  for (int i = 0; i < 500 && !IsGone(gateway); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(IsGone(gateway));
  EXPECT_EQ(hosttest::FolderEntries(requests_).size(), 4u);  // the killed run's is left

  StartServe({"--veltro", slow, "--gateway-path", "/gw"});
  std::vector<std::string> left = hosttest::FolderEntries(requests_);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"veltro-" + std::to_string(getpid()) + "-Live00",
                                            "veltro-Other0"}));
}

TEST_F(ServeTest, SecondServerOnABusyPortFails) {
  StartServe();
  hosttest::Process second;
  ASSERT_TRUE(second.Start({serve_, "--site", pages_, "--port", std::to_string(port_)}, {},
                           tmp_.path() + "/second.out", tmp_.path() + "/second.err"));
  const int status = second.WaitForExit(10);
  ASSERT_NE(status, -1) << "the second server runs";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_NE(testing::ReadFile(tmp_.path() + "/second.err")
                .find("cannot listen on 127.0.0.1 port " + std::to_string(port_) +
                      ": another program uses it"),
            std::string::npos)
      << testing::ReadFile(tmp_.path() + "/second.err");
  EXPECT_EQ(Send("GET", "/").status, 200);
}

// Clients that send a header line now and then, and gateway runs that wait,
// hold only their own connections: pages are answered all the while.
TEST_F(ServeTest, SlowClientsAndRunsDoNotHoldUpOtherRequests) {
  const std::string release = tmp_.path() + "/release";
  StartServe({"--veltro",
              WriteGateway("waiting-gateway",
                           "i=0; while [ ! -e " + release +
                               " ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done; echo done"),
              "--gateway-path", "/gw"});
  std::atomic<bool> trickling{true};
  std::vector<int> slow;
  for (int i = 0; i < 50; ++i) {
    int fd = hosttest::Connect(port_);
    ASSERT_GE(fd, 0);
    slow.push_back(fd);
  }
  std::thread trickler([&] {
    std::string start = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int fd : slow) send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    for (int round = 0; trickling; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (round % 10 != 9) continue;
      for (int fd : slow) send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
    }
  });
  std::atomic<int> runs_done{0};
  std::vector<std::thread> runs;
  for (int i = 0; i < 8; ++i) {
    runs.emplace_back([&] {
      if (Send("GET", "/gw").body == "done\n") ++runs_done;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(Send("GET", "/").status, 200);
    EXPECT_TRUE(trickling);
    EXPECT_EQ(runs_done, 0);
  }
  testing::WriteFile(release, "");
  for (std::thread& run : runs) run.join();
  EXPECT_EQ(runs_done, 8);
  trickling = false;
  trickler.join();
  // The slow ones were held, not dropped: each still gets its page.
  int answered = 0;
  for (int fd : slow) {
    send(fd, "\r\n", 2, MSG_NOSIGNAL);
    char buffer[16] = {};
    if (recv(fd, buffer, sizeof buffer - 1, 0) > 0 &&
        std::string(buffer).rfind("HTTP/1.1 200", 0) == 0) {
      ++answered;
    }
    close(fd);
  }
  EXPECT_EQ(answered, 50);
}

// Clients that send a header line now and then and never end the header,
// more of them than the host has threads for: each is closed once its
// header is 10 s late, and the host answers again.
TEST_F(ServeTest, ClientsThatNeverEndTheirHeaderAreClosed) {
  StartServe();
  std::vector<int> slow;
  for (int i = 0; i < 270; ++i) {
    int fd = hosttest::Connect(port_);
    ASSERT_GE(fd, 0);
    slow.push_back(fd);
  }
  std::atomic<bool> trickling{true};
  std::thread trickler([&] {
    const std::string start = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int fd : slow) send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    for (int round = 0; trickling; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (round % 10 != 9) continue;
      for (int fd : slow) send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
    }
  });
  EXPECT_EQ(Send("GET", "/").status, 200);
  // Those that waited in the kernel's queue meanwhile have their own 10 s.
  std::vector<bool> closed(slow.size(), false);
  size_t closed_count = 0;
  const auto start = std::chrono::steady_clock::now();
  while (closed_count < slow.size() &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (size_t i = 0; i < slow.size(); ++i) {
      char c;
      const ssize_t n = closed[i] ? 0 : recv(slow[i], &c, 1, MSG_DONTWAIT);
      if (!closed[i] && (n == 0 || (n < 0 && errno == ECONNRESET))) {
        closed[i] = true;
        ++closed_count;
      }
    }
  }
  trickling = false;
  trickler.join();
  for (int fd : slow) close(fd);
  EXPECT_EQ(closed_count, slow.size());
  EXPECT_NE(testing::ReadFile(log_).find("whose request did not come whole in time"),
            std::string::npos);
}

// A form posted a byte a second: closed once its body is late (10 s, and a
// second for each 16 KiB announced), whatever it has sent so far.
TEST_F(ServeTest, ABodyThatComesTooSlowlyIsClosed) {
  StartServe();
  const int fd = hosttest::Connect(port_);
  ASSERT_GE(fd, 0);
  const std::string head =
      "POST /cgi-bin/veltro HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1000\r\n\r\n";
  ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    char c;
    const ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
    closed = n == 0 || (n < 0 && errno == ECONNRESET) || send(fd, "A", 1, MSG_NOSIGNAL) < 0;
  }
  close(fd);
  EXPECT_TRUE(closed);
  EXPECT_EQ(Send("GET", "/").status, 200);
}

#ifdef VELTRO_ADMIN_BINARY
TEST_F(ServeTest, WorkgroupLoginsAreCheckedBeforeTheGateway) {
  const std::string workgroup = tmp_.path() + "/SYSTEM.MDW";
  ASSERT_EQ(testing::AddWorkgroupUser(workgroup, "alice", "s3cret"), "");
  const std::string echo = tmp_.path() + "/echo-gateway";
  hosttest::WriteEchoGateway(echo);
  StartServe({"--veltro", echo, "--gateway-path", "/cgi-bin/veltro", "--workgroup", workgroup,
              "--realm", "Shop"});
  struct Case {
    const char* authorization;
    int status;
  } cases[] = {
      {"", 401},
      {"Authorization: Basic YWxpY2U6d3Jvbmc=\r\n", 401},  // alice:wrong
      {"Authorization: Basic Ym9iOnMzY3JldA==\r\n", 401},  // bob:s3cret
      {"Authorization: Basic QWRtaW46\r\n", 401},          // Admin with no password
      {"Authorization: Basic YWxpY2U6czNjcmV0\r\n", 200},  // alice:s3cret
  };
  for (const Case& c : cases) {
    RawResponse r = Send("POST", "/cgi-bin/veltro", "A=1", c.authorization);
    EXPECT_EQ(r.status, c.status) << c.authorization;
    if (c.status == 401) {
      EXPECT_NE(r.head.find("WWW-Authenticate: Basic realm=\"Shop\""), std::string::npos);
    } else {
      EXPECT_NE(r.body.find("Authenticated Username=alice"), std::string::npos) << r.body;
      EXPECT_NE(r.body.find("Authenticated Password=s3cret"), std::string::npos);
    }
  }
  EXPECT_EQ(Send("GET", "/").status, 200);  // pages need no login
}
#endif

}  // namespace
}  // namespace veltro

#endif  // VELTRO_SERVE_BINARY
