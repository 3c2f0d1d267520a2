// The record actions answered for a program: each item's outcome instead of
// the page's lines.
#include "gateway/gateway.h"
#include "query/answer.h"
#include "records/records.h"

namespace veltro {
namespace {

// The actions write a refusal as page lines; while one runs they go here and
// become the item's message.
class CapturedLines {
 public:
  // Remembers the output in use and puts lines_ in its place; `request` must outlive this object.
  explicit CapturedLines(Request& request) : request_(request), page_(request.out) {
    request_.out = &lines_;
  }
  // Runs also when an action throws, so request.out never keeps pointing at the destroyed lines_.
  ~CapturedLines() { request_.out = page_; }
  // Gives the captured page as one line: breaks at the end are dropped and each inner break
  // character becomes a blank, so plain text "a\r\nb\n" turns into "a", two blanks and "b".
  std::string Text() const {
    std::string text = PlainText(lines_.text());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    for (char& c : text) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    return text;
  }

 private:
  Request& request_;
  ResponseOutput* page_;
  StringOutput lines_;
};

}  // namespace

// Results are gathered first and written once at the end, so an error thrown midway leaves no
// half-written answer in request.out.
void RunRecordActionsForAnswer(Request& request, const std::string& action, AnswerFormat format) {
  const db::DatabaseLocation location = request.params.Location();
  const std::string& title = request.database.DBName;
  const std::string no_report(kNotFound);
  std::vector<RecordResult> results;
  std::string message;
  if (action == "AddDBRecord") {
    for (int n = 0;; ++n) {
      RecordResult r;
      r.table = request.Field("TABLENAME" + std::to_string(n));
      if (r.table == kNotFound) break;
      request.Caption(title + "(Adding Record #" + std::to_string(n) + ")");
      // Lives for one pass of the loop, which gives each item its own message and restores the
      // output before the next.
      CapturedLines said(request);
      r.result = AddTBRecord(request, location, r.table, no_report) ? "added" : "refused";
      r.message = said.Text();
      results.push_back(std::move(r));
    }
  } else {
    const bool edit = action == "EditDBRecord";
    request.Caption(title + (edit ? "(Editing Record)" : "(Deleting Record)"));
    for (int n = 0;; ++n) {
      RecordResult r;
      r.key_field = request.Field("KEYFIELD" + std::to_string(n));
      r.key_value = request.Field("KEYVALUE" + std::to_string(n));
      if (r.key_field == kNotFound || r.key_value == kNotFound) break;
      CapturedLines said(request);
      const bool changed =
          edit ? EditTBRecord(request, location, r.key_field, r.key_value, no_report)
               : DeletersRecord(request, location, r.key_field, r.key_value, no_report);
      // The refusal is tested first; only a changed record is named by its action.
      r.result = !changed ? "refused" : edit ? "updated" : "deleted";
      r.message = said.Text();
      results.push_back(std::move(r));
    }
    // Only a deletion without items gets a message; an edit without items answers with an empty
    // list.
    if (!edit && results.empty()) {
      message =
          "No key field name and/or value was specified for deletion. "
          "The database is unchanged.";
    }
  }
  // Every CapturedLines is gone by now, so this reaches the real output.
  WriteRecordAnswer(request, format, action, results, message);
}

}  // namespace veltro
