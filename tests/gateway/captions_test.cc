// The status caption's progress and the access sound, through DispatchRequest
// with the caption and the sound player replaced.
#include <string>
#include <vector>

#include "gateway/gateway.h"
#include "gtest/gtest.h"
#include "test_support.h"

namespace veltro {
namespace {

// Runs requests inside the test process through DispatchRequest and compares the sequence of
// captions each action sets. The fixture creates a database with one table and one stored query.
// Captions builds a request around a recording caption and returns what was recorded, while the
// sound player is a fixture member and so gathers paths across all the calls of a test.
class RecordingSound : public SoundPlayer {
 public:
  void Play(const std::string& path) override { played.push_back(path); }
  std::vector<std::string> played;
};

class CaptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string folder = site_.AddDatabase(
        "shop",
        "DBName=Shop\r\nStatus=Online\r\nPublicAccess=1\r\nTabularReportAllowed=1\r\n"
        "DBAccessBeep=1\r\nWaveName=sounds\\ding.wav\r\n");
    testing::ExecSql(site_.DatabaseFile("shop"),
                     "CREATE TABLE T (x INTEGER); INSERT INTO T VALUES (1);");
    testing::MakeDirs(folder + "/sql");
    testing::WriteFile(folder + "/sql/q", "QUERYTYPE=IMMEDIATEQUERY\nSQL=SELECT x FROM T\n");
  }

  std::vector<std::string> Captions(std::vector<std::pair<std::string, std::string>> fields,
                                    const std::string& action = "SubmitExternalQuery") {
    Request request;
    StringOutput out;
    // Request holds plain pointers to these locals, so they have to outlive the dispatch below.
    RecordingCaption caption;
    SystemClock clock;
    request.out = &out;
    request.caption = &caption;
    request.clock = &clock;
    request.sound = &sound_;
    for (const auto& [n, v] : testing::GatewaySite::Form("shop", {})) {
      // Only ACTION is swapped; the other fields of the standard form stay as they are.
      request.cgi.form.Add(n, n == "ACTION" ? action : v);
    }
    for (const auto& [n, v] : fields) request.cgi.form.Add(n, v);
    try {
      DispatchRequest(request, site_.root() + "/bin/veltro.ini");
    } catch (const GatewayError& e) {
      // An error becomes one more entry, so an unexpected failure shows up in the compared list
      // instead of ending the test.
      caption.captions.push_back("error " + std::to_string(e.number()));
    }
    return caption.captions;
  }

  testing::GatewaySite site_;
  RecordingSound sound_;
};

TEST_F(CaptionTest, ProgressOfEachAction) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Captions({{"DBACTION", "Show"}, {"UID", "u"}, {"PWD", "secret"}}),
            (V{"Veltro", "Shop", "Shop(Building SQL)", "Shop(Showing SQL)", "Shop(Exiting)"}));
  EXPECT_EQ(Captions({{"DBACTION", "Query"}, {"FIELDS0", "x"}, {"FROM0", "T"}}),
            (V{"Veltro", "Shop", "Shop(Building SQL)", "Shop(Submitting Query)", "Shop(Exiting)"}));
  // The statement comes from the stored file sql/q, so the third caption speaks of retrieving SQL
  // where the two cases above build it.
  EXPECT_EQ(
      Captions({{"QUERYNAME", "q"}}, "GetQueryForm"),
      (V{"Veltro", "Shop", "Shop(Retrieving SQL)", "Shop(Submitting Query)", "Shop(Exiting)"}));
  // Each numbered table name gives a caption of its own, counted from 0.
  EXPECT_EQ(
      Captions({{"DBACTION", "AddDBRecord"}, {"TABLENAME0", "T"}, {"TABLENAME1", "T"}}),
      (V{"Veltro", "Shop", "Shop(Adding Record #0)", "Shop(Adding Record #1)", "Shop(Exiting)"}));
  EXPECT_EQ(Captions({{"DBACTION", "DeleteDBRecord"}}),
            (V{"Veltro", "Shop", "Shop(Deleting Record)", "Shop(Exiting)"}));
  // No row of T has x = 9, since its only value is 1, and the captions still run through to the
  // end.
  EXPECT_EQ(Captions({{"DBACTION", "EditDBRecord"}, {"KEYFIELD0", "T.x"}, {"KEYVALUE0", "9"}}),
            (V{"Veltro", "Shop", "Shop(Editing Record)", "Shop(Exiting)"}));
  // Every request played the access sound, its path made a Linux one.
  ASSERT_FALSE(sound_.played.empty());
  EXPECT_EQ(sound_.played[0], "sounds/ding.wav");
}

}  // namespace
}  // namespace veltro
