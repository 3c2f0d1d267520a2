// Many clients at once through veltro-serve on one database: queries, report
// pages and adds side by side. Every answer must be a whole page, every add
// that said so must be stored, nothing else may be, and the file must stay
// sound. Counts are fixed; nothing here is timed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "support/test_support.h"

namespace veltro {
namespace testing {
namespace {

#ifdef VELTRO_SERVE_BINARY

constexpr int kClients = 16;
constexpr int kRequestsPerClient = 125;  // 2,000 in all
constexpr int kStoredItems = 200;

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string FormText(const Fields& fields) {
  std::string text;
  for (const auto& [name, value] : fields) {
    if (!text.empty()) text += '&';
    text += UrlEncode(name) + "=" + UrlEncode(value);
  }
  return text;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct HttpAnswer {
  int status = 0;
  std::string body;
  std::string problem;  // why the answer is no whole HTTP response
};

// One request on a connection of its own; the answer is read to the end and
// its body checked against Content-Length.
HttpAnswer Exchange(int port, const std::string& request) {
  HttpAnswer answer;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // A bound, not a measurement: a server that stops answering fails the test.
  timeval limit{120, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    answer.problem = "cannot connect";
    return answer;
  }
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buffer[16384];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, n);
  close(fd);

  size_t head_end = raw.find("\r\n\r\n");
  if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || head_end == std::string::npos) {
    answer.problem = "no HTTP response: " + raw.substr(0, 200);
    return answer;
  }
  answer.status = std::atoi(raw.c_str() + 9);
  std::string head = raw.substr(0, head_end);
  answer.body = raw.substr(head_end + 4);
  size_t length_at = head.find("Content-Length: ");
  if (length_at == std::string::npos) {
    answer.problem = "no Content-Length";
  } else if (std::stoul(head.substr(length_at + 16)) != answer.body.size()) {
    answer.problem = "body shorter or longer than its Content-Length";
  }
  return answer;
}

// veltro-serve on a free loopback port, its request folders under `temp`.
class ServeProcess {
 public:
  ServeProcess(const std::string& veltro, const std::string& temp, const std::string& log) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      FILE* err = std::fopen(log.c_str(), "w");
      if (err != nullptr) dup2(fileno(err), 2);
      close(out[0]);
      setenv("TMPDIR", temp.c_str(), 1);
      execl(VELTRO_SERVE_BINARY, VELTRO_SERVE_BINARY, "--port", "0", "--veltro", veltro.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    // The first line names the address: "veltro-serve: http://127.0.0.1:PORT/ ...".
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) line += c;
    close(out[0]);
    size_t at = line.find("127.0.0.1:");
    if (at != std::string::npos) port_ = std::atoi(line.c_str() + at + 10);
  }
  ~ServeProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.AddDatabase("shop",
                      "DBName=Shop\r\nStatus=Online\r\nPublicAccess=1\r\n"
                      "TabularReportAllowed=1\r\nRecordAddAllowed=1\r\n");
    ExecSql(site_.DatabaseFile("shop"),
            "CREATE TABLE Items(id INTEGER PRIMARY KEY, name TEXT NOT NULL, qty INTEGER);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(kStoredItems) +
                ") INSERT INTO Items(name, qty) SELECT 'stored ' || i, i FROM n;"
            "CREATE TABLE WWWSecurity(TableName TEXT, RecID TEXT, RecReadPublic TEXT,"
            " PrivateRecReadList TEXT, RecWritePublic TEXT, PrivateRecWriteList TEXT);"
            "INSERT INTO WWWSecurity VALUES('Items', '0', 'Yes', NULL, 'Yes', NULL);");
    MakeDirs(site_.data_root() + "shop/rpts");
    WriteFile(site_.data_root() + "shop/rpts/items.rpt",
              "<REPORTHEADER>\r\n<HTML><BODY><UL>\r\n</REPORTHEADER>\r\n"
              "<GROUPHEADER NAME=\"\">\r\n</GROUPHEADER>\r\n"
              "<RECORDHEADER>\r\n</RECORDHEADER>\r\n"
              "<RECORD>\r\n<LI><FIELD NAME=\"name\"></LI>\r\n</RECORD>\r\n"
              "<RECORDFOOTER>\r\n</RECORDFOOTER>\r\n<GROUPFOOTER>\r\n</GROUPFOOTER>\r\n"
              "<REPORTFOOTER>\r\n</UL><P>of <TotalRecordNumber></P></BODY></HTML>\r\n"
              "</REPORTFOOTER>\r\n");
    MakeDirs(temp_.path() + "/requests");
  }

  static std::string Get(const Fields& fields) {
    return "GET /cgi-bin/veltro?" + FormText(fields) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  }
  static std::string Post(const Fields& fields) {
    std::string body = FormText(fields);
    return "POST /cgi-bin/veltro HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  GatewaySite site_;
  TempDir temp_;
};

TEST_F(LoadTest, ManyClientsMixingQueriesReportsAndAdds) {
  ServeProcess serve(site_.executable(), temp_.path() + "/requests", temp_.path() + "/serve.log");
  ASSERT_GT(serve.port(), 0) << ReadFile(temp_.path() + "/serve.log");

  std::mutex mutex;
  std::vector<std::string> problems;
  std::set<std::string> reported_added;
  int error_pages = 0;

  auto client = [&](int id) {
    for (int i = 0; i < kRequestsPerClient; ++i) {
      const std::string name = "load " + std::to_string(id) + "-" + std::to_string(i);
      const int kind = (id + i) % 4;
      std::string request;
      if (kind == 0) {
        request = Post(GatewaySite::Form(
            "shop", {{"DBACTION", "AddDBRecord"}, {"TABLENAME0", "Items"},
                     {"Items.name", name}, {"Items.qty", std::to_string(i)}}));
      } else if (kind == 1) {
        request = Get(GatewaySite::Form(
            "shop", {{"DBACTION", "Query"}, {"FIELDS0", "id, name, qty"}, {"FROM0", "Items"}}));
      } else if (kind == 2) {
        const int start = 1 + (id * 37 + i * 11) % (kStoredItems - 10);
        request = Get(GatewaySite::Form(
            "shop", {{"DBACTION", "Query"}, {"FIELDS0", "name"}, {"FROM0", "Items"},
                     {"WHERE0", "name LIKE 'stored %'"}, {"ORDERBY0", "id"},
                     {"REPORTNAME", "items"}, {"STARTREC", std::to_string(start)},
                     {"MAXREC", std::to_string(start + 9)}}));
      } else {
        request = Get(GatewaySite::Form(
            "shop", {{"DBACTION", "Query"}, {"FIELDS0", "name, qty"}, {"FROM0", "Items"},
                     {"WHERE0", "qty GT 100 AND name LIKE 'stored%'"}}));
      }
      HttpAnswer answer = Exchange(serve.port(), request);
      const std::string& body = answer.body;
      std::string problem = answer.problem;
      bool error_page = false;
      if (problem.empty() && answer.status == 500 &&
          body.find("Gateway Error Message") != std::string::npos) {
        // Only lock contention may refuse a request here, and only as a whole error page.
        error_page = true;
        if (body.find("3045") == std::string::npos) problem = "unexpected error page";
        if (body.size() < 20 || body.compare(body.size() - 20, 20, "</A></BODY></HTML>\r\n") != 0) {
          problem = "error page cut short";
        }
      } else if (problem.empty() && answer.status != 200) {
        problem = "status " + std::to_string(answer.status);
      } else if (problem.empty()) {
        if (body.size() < 16 || body.compare(body.size() - 16, 16, "</BODY></HTML>\r\n") != 0) {
          problem = "page cut short";
        } else if (kind == 0 && body.find("Added 1 record(s).") == std::string::npos) {
          problem = "add without its outcome";
        } else if (kind == 1) {
          // Every record the page counts is in its table, however many adds ran meanwhile.
          size_t at = body.find("Number of Records:");
          size_t count = at == std::string::npos
                             ? 0
                             : std::stoul(body.substr(body.find("<I>", at) + 3));
          if (count < static_cast<size_t>(kStoredItems) ||
              Count(body, "\r\n</TR>\r\n") != count) {
            problem = "table rows differ from the record count";
          }
        } else if (kind == 2 && (Count(body, "<LI>stored ") != 10 ||
                                 body.find("of " + std::to_string(kStoredItems) + "</P>") ==
                                     std::string::npos)) {
          problem = "report page without its 10 records";
        } else if (kind == 3 && Count(body, "\r\n</TR>\r\n") != kStoredItems - 100) {
          problem = "filtered table incomplete";
        }
      }
      std::lock_guard<std::mutex> lock(mutex);
      if (!problem.empty()) {
        problems.push_back(name + " (kind " + std::to_string(kind) + "): " + problem + "\n" +
                           body.substr(0, 1500));
      }
      if (error_page) ++error_pages;
      if (kind == 0 && problem.empty() && !error_page) reported_added.insert(name);
    }
  };
  std::vector<std::thread> clients;
  for (int id = 0; id < kClients; ++id) clients.emplace_back(client, id);
  for (std::thread& t : clients) t.join();

  RecordProperty("LockRefusals", error_pages);
  ASSERT_TRUE(problems.empty()) << problems.size() << " bad answers; the first:\n"
                                << problems.front();
  // Lock contention may refuse adds on a busy machine, but not all of them.
  ASSERT_FALSE(reported_added.empty()) << error_pages << " requests refused for lock contention";

  const std::string db = site_.DatabaseFile("shop");
  EXPECT_EQ(QueryValue(db, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(QueryValue(db, "SELECT COUNT(*) FROM Items"),
            std::to_string(kStoredItems + reported_added.size()));
  // The added names are exactly those whose adds reported success.
  std::string stored = QueryValue(
      db, "SELECT group_concat(name, '|') FROM (SELECT name FROM Items "
          "WHERE name LIKE 'load %' ORDER BY name)");
  std::string expected;
  for (const std::string& name : reported_added) expected += (expected.empty() ? "" : "|") + name;
  EXPECT_EQ(stored, expected);

  // Every request folder is gone.
  EXPECT_TRUE(std::filesystem::is_empty(temp_.path() + "/requests"));
}

#else

TEST(LoadTest, ManyClientsMixingQueriesReportsAndAdds) {
  GTEST_SKIP() << "veltro-serve is not built";
}

#endif  // VELTRO_SERVE_BINARY

}  // namespace
}  // namespace testing
}  // namespace veltro
