// Many clients at once through veltro-serve on one database: queries, report
// pages, adds, edits and deletes side by side. Every answer must be a whole
// page and none may be refused (readers never wait for writers, writers take
// turns); every change that said so must be stored, nothing else may be, and
// the file must stay sound. Counts are fixed; nothing here is timed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "support/host_fixture.h"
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

// nginx on a free loopback port passing the gateway's path to veltro-fcgi on
// a Unix socket, its request folders under `temp`.
class NginxFcgiProcesses {
 public:
  NginxFcgiProcesses(const std::string& site_bin, const std::string& temp,
                     const std::string& folder) {
    const std::string fcgi = std::string(VELTRO_BUILD_DIR) + "/veltro-fcgi";
    if (access("/usr/sbin/nginx", X_OK) != 0 || access(fcgi.c_str(), X_OK) != 0) return;
    std::filesystem::copy_file(fcgi, site_bin + "/veltro-fcgi");
    const std::string socket = folder + "/veltro.sock";
    if (!fcgi_.Start({site_bin + "/veltro-fcgi", "--socket", socket}, {"TMPDIR=" + temp},
                     folder + "/fcgi.out", folder + "/fcgi.log")) {
      return;
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) usleep(10000);
    const int port = hosttest::FreePort();
    const std::string& f = folder;
    WriteFile(f + "/nginx.conf",
              std::string(geteuid() == 0 ? "user root;\n" : "") +
                  "daemon off;\nmaster_process off;\npid " + f + "/nginx.pid;\nerror_log " + f +
                  "/error.log;\nevents { worker_connections 256; }\nhttp {\n  access_log off;\n"
                  "  client_body_temp_path " +
                  f + "/body;\n  fastcgi_temp_path " + f + "/fastcgi;\n  proxy_temp_path " + f +
                  "/proxy;\n  uwsgi_temp_path " + f + "/uwsgi;\n  scgi_temp_path " + f +
                  "/scgi;\n  server {\n    listen 127.0.0.1:" + std::to_string(port) +
                  ";\n    location /cgi-bin/veltro {\n      include /etc/nginx/fastcgi_params;\n"
                  "      fastcgi_param REMOTE_USER \"\";\n"
                  "      fastcgi_param HTTP_HOST $http_host;\n      fastcgi_pass unix:" +
                  socket + ";\n    }\n  }\n}\n");
    if (nginx_.Start({"/usr/sbin/nginx", "-p", f, "-e", f + "/error.log", "-c", f + "/nginx.conf"},
                     {}, f + "/nginx.out", f + "/nginx.err") &&
        hosttest::WaitForPort(port)) {
      port_ = port;
    }
  }
  // 0 when nginx or veltro-fcgi is missing or did not start.
  int port() const { return port_; }

 private:
  hosttest::Process fcgi_, nginx_;
  int port_ = 0;
};

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.AddDatabase("shop",
                      "DBName=Shop\r\nStatus=Online\r\nPublicAccess=1\r\n"
                      "TabularReportAllowed=1\r\nRecordAddAllowed=1\r\n"
                      "RecordEditAllowed=1\r\nRecordDeleteAllowed=1\r\n");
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
  // A form post from the server's own pages.
  static std::string Post(const Fields& fields, int port) {
    std::string body = FormText(fields);
    const std::string origin = "127.0.0.1:" + std::to_string(port);
    return "POST /cgi-bin/veltro HTTP/1.1\r\nHost: " + origin + "\r\nOrigin: http://" + origin +
           "\r\nConnection: close\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  static Fields Add(const std::string& name, int qty) {
    return GatewaySite::Form("shop", {{"DBACTION", "AddDBRecord"},
                                      {"TABLENAME0", "Items"},
                                      {"Items.name", name},
                                      {"Items.qty", std::to_string(qty)}});
  }
  static Fields Edit(const std::string& name, int qty) {
    return GatewaySite::Form("shop", {{"DBACTION", "EditDBRecord"},
                                      {"KEYFIELD0", "Items.name"},
                                      {"KEYVALUE0", name},
                                      {"Items.qty", std::to_string(qty)}});
  }
  static Fields Delete(const std::string& name) {
    return GatewaySite::Form(
        "shop", {{"DBACTION", "DeleteDBRecord"}, {"KEYFIELD0", "Items.name"}, {"KEYVALUE0", name}});
  }
  // A whole page that says the change was made, or why not.
  static std::string ChangeProblem(const HttpAnswer& answer, const std::string& outcome) {
    if (!answer.problem.empty()) return answer.problem;
    if (answer.status != 200) return "status " + std::to_string(answer.status);
    if (answer.body.find(outcome) == std::string::npos) return "change without its outcome";
    return "";
  }
  // The page of every Items row, with its count: the two must agree.
  static std::string TableProblem(const HttpAnswer& answer, size_t* rows) {
    if (!answer.problem.empty()) return answer.problem;
    if (answer.status != 200) return "status " + std::to_string(answer.status);
    const std::string& body = answer.body;
    size_t at = body.find("Number of Records:");
    if (at == std::string::npos) return "no record count";
    *rows = std::stoul(body.substr(body.find("<I>", at) + 3));
    if (Count(body, "\r\n</TR>\r\n") != *rows) return "table rows differ from the record count";
    return "";
  }

  // 2,000 requests from 16 clients through the server on `port`: queries,
  // report pages, adds, edits and deletes; every answer whole, every change
  // stored as reported, no request folder left under temp_/requests.
  void MixedLoad(int port) {
    std::mutex mutex;
    std::vector<std::string> problems;
    // What each client's changes reported: the qty of each name it added and
    // still has, and the names it deleted.
    std::map<std::string, int> reported_rows;
    std::set<std::string> reported_deleted;

    auto client = [&](int id) {
      std::vector<std::string> mine;  // added and not yet deleted, oldest first
      std::map<std::string, int> qty;
      std::set<std::string> deleted;
      for (int i = 0; i < kRequestsPerClient; ++i) {
        const std::string name = "load " + std::to_string(id) + "-" + std::to_string(i);
        int kind = (id + i) % 6;
        if (kind >= 4 && mine.empty()) kind = 0;
        std::string request;
        if (kind == 0) {
          request = Post(Add(name, i), port);
        } else if (kind == 1) {
          request = Get(GatewaySite::Form(
              "shop", {{"DBACTION", "Query"}, {"FIELDS0", "id, name, qty"}, {"FROM0", "Items"}}));
        } else if (kind == 2) {
          const int start = 1 + (id * 37 + i * 11) % (kStoredItems - 10);
          request = Get(GatewaySite::Form("shop", {{"DBACTION", "Query"},
                                                   {"FIELDS0", "name"},
                                                   {"FROM0", "Items"},
                                                   {"WHERE0", "name LIKE 'stored %'"},
                                                   {"ORDERBY0", "id"},
                                                   {"REPORTNAME", "items"},
                                                   {"STARTREC", std::to_string(start)},
                                                   {"MAXREC", std::to_string(start + 9)}}));
        } else if (kind == 3) {
          request =
              Get(GatewaySite::Form("shop", {{"DBACTION", "Query"},
                                             {"FIELDS0", "name, qty"},
                                             {"FROM0", "Items"},
                                             {"WHERE0", "qty GT 100 AND name LIKE 'stored%'"}}));
        } else if (kind == 4) {
          request = Post(Edit(mine.back(), 1000 + i), port);
        } else {
          request = Post(Delete(mine.front()), port);
        }
        HttpAnswer answer = Exchange(port, request);
        const std::string& body = answer.body;
        std::string problem = answer.problem;
        if (kind == 0) {
          problem = ChangeProblem(answer, "Added 1 record(s).");
          if (problem.empty()) mine.push_back(name), qty[name] = i;
        } else if (kind == 4) {
          problem = ChangeProblem(answer, "was successfully updated.");
          if (problem.empty()) qty[mine.back()] = 1000 + i;
        } else if (kind == 5) {
          problem = ChangeProblem(answer, "was successfully deleted.");
          if (problem.empty()) {
            deleted.insert(mine.front());
            qty.erase(mine.front());
            mine.erase(mine.begin());
          }
        } else if (problem.empty() && answer.status != 200) {
          problem = "status " + std::to_string(answer.status);
        } else if (problem.empty()) {
          size_t rows = 0;
          if (body.size() < 16 || body.compare(body.size() - 16, 16, "</BODY></HTML>\r\n") != 0) {
            problem = "page cut short";
          } else if (kind == 1) {
            // Every record the page counts is in its table, however many changes ran meanwhile.
            problem = TableProblem(answer, &rows);
            if (problem.empty() && rows < static_cast<size_t>(kStoredItems)) {
              problem = "stored rows missing";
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
      }
      std::lock_guard<std::mutex> lock(mutex);
      reported_rows.insert(qty.begin(), qty.end());
      reported_deleted.insert(deleted.begin(), deleted.end());
    };
    std::vector<std::thread> clients;
    for (int id = 0; id < kClients; ++id) clients.emplace_back(client, id);
    for (std::thread& t : clients) t.join();

    // Nothing is refused: no request here comes near the bounds.
    ASSERT_TRUE(problems.empty()) << problems.size() << " bad answers; the first:\n"
                                  << problems.front();
    EXPECT_FALSE(reported_deleted.empty());

    const std::string db = site_.DatabaseFile("shop");
    EXPECT_EQ(QueryValue(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(QueryValue(db, "SELECT COUNT(*) FROM Items"),
              std::to_string(kStoredItems + reported_rows.size()));
    // The stored rows are exactly those the changes reported, with the qty last reported.
    std::string stored =
        QueryValue(db,
                   "SELECT group_concat(name || '=' || qty, '|') FROM (SELECT name, qty FROM Items "
                   "WHERE name LIKE 'load %' ORDER BY name)");
    std::string expected;
    for (const auto& [name, qty] : reported_rows) {
      expected += (expected.empty() ? "" : "|") + name + "=" + std::to_string(qty);
    }
    EXPECT_EQ(stored, expected);

    // Every request folder is gone.
    EXPECT_TRUE(std::filesystem::is_empty(temp_.path() + "/requests"));
  }

  GatewaySite site_;
  TempDir temp_;
};

TEST_F(LoadTest, ManyClientsMixingQueriesReportsAddsEditsAndDeletes) {
  ServeProcess serve(site_.executable(), temp_.path() + "/requests", temp_.path() + "/serve.log");
  ASSERT_GT(serve.port(), 0) << ReadFile(temp_.path() + "/serve.log");
  MixedLoad(serve.port());
}

TEST_F(LoadTest, ManyClientsThroughNginxAndVeltroFcgi) {
  NginxFcgiProcesses servers(site_.root() + "/bin", temp_.path() + "/requests", temp_.path());
  if (servers.port() == 0) GTEST_SKIP() << "nginx or veltro-fcgi is not there, or did not start";
  MixedLoad(servers.port());
}

// One query that runs for seconds (its statement twice: once to count)
// while adds, edits and deletes stream past it: every change goes through
// at once, and the query's page is one committed state, its count and its
// rows alike.
TEST_F(LoadTest, ALongQueryBesideAStreamOfChanges) {
  ServeProcess serve(site_.executable(), temp_.path() + "/requests", temp_.path() + "/serve.log");
  ASSERT_GT(serve.port(), 0) << ReadFile(temp_.path() + "/serve.log");
  // A first write switches the file to the WAL journal; until then, a
  // reader keeps a writer's commit waiting, as the rollback journal does.
  ASSERT_EQ(ChangeProblem(Exchange(serve.port(), Post(Add("first", 0), serve.port())),
                          "Added 1 record(s)."),
            "");
  ASSERT_EQ(QueryValue(site_.DatabaseFile("shop"), "PRAGMA journal_mode"), "wal");
  // A constant subquery of a couple of million steps: under a second per run.
  const std::string kSlowWhere =
      "id > (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000000) "
      "SELECT count(*) - 2000000 FROM n)";
  std::atomic<bool> query_done{false};
  HttpAnswer query;
  std::thread querier([&] {
    query = Exchange(serve.port(), Get(GatewaySite::Form("shop", {{"DBACTION", "Query"},
                                                                  {"FIELDS0", "id, name, qty"},
                                                                  {"FROM0", "Items"},
                                                                  {"WHERE0", kSlowWhere}})));
    query_done = true;
  });

  std::vector<std::string> problems;
  int changes_during_query = 0;
  int round = 0;
  // Bounded in count whatever the query does: a round deletes a stored item,
  // and warm workers may get through them all before the query ends.
  for (; round < kStoredItems && !query_done; ++round) {
    const std::string name = "stream " + std::to_string(round);
    for (const auto& [request, outcome] :
         {std::pair<std::string, std::string>{Post(Add(name, 1), serve.port()),
                                              "Added 1 record(s)."},
          {Post(Edit(name, 2), serve.port()), "was successfully updated."},
          {Post(Delete("stored " + std::to_string(round + 1)), serve.port()),
           "was successfully deleted."}}) {
      const std::string problem = ChangeProblem(Exchange(serve.port(), request), outcome);
      if (!problem.empty()) problems.push_back(name + ": " + problem);
    }
    if (!query_done) changes_during_query += 3;
  }
  querier.join();
  EXPECT_TRUE(problems.empty()) << problems.size()
                                << " changes failed; the first: " << problems.front();
  EXPECT_GT(changes_during_query, 0) << "the query ended before any change";
  RecordProperty("ChangesDuringQuery", changes_during_query);
  size_t rows = 0;
  EXPECT_EQ(TableProblem(query, &rows), "") << query.body.substr(0, 1500);
  EXPECT_GT(rows, 0u);
  const std::string db = site_.DatabaseFile("shop");
  EXPECT_EQ(QueryValue(db, "SELECT count(*) FROM Items WHERE name LIKE 'stream %' AND qty = 2"),
            std::to_string(round));
  EXPECT_EQ(QueryValue(db, "SELECT count(*) FROM Items"), std::to_string(kStoredItems + 1));
  EXPECT_EQ(QueryValue(db, "PRAGMA integrity_check"), "ok");
}

#else

TEST(LoadTest, ManyClientsMixingQueriesReportsAddsEditsAndDeletes) {
  GTEST_SKIP() << "veltro-serve is not built";
}

#endif  // VELTRO_SERVE_BINARY

}  // namespace
}  // namespace testing
}  // namespace veltro
