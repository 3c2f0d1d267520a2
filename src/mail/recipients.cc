/*
 * Turns a ";"-separated list of names into one text of mail addresses and writes its progress into
 * the page. Each item is looked up over its own read-only database connection, either as a
 * member's name or as a group. A group becomes a condition on Members that is then run as a second
 * query. Failures of a look-up surface as one mail error that names the item, while members
 * without an address are reported in the page and skipped.
 */
#include "mail/recipients.h"

#include <memory>

#include "base/gateway_error.h"
#include "base/text.h"
#include "html/html.h"
#include "platform/platform.h"

namespace veltro {
namespace {

// Only blanks count: a tab inside an item is part of a name.
std::string TrimItem(std::string_view text) { return std::string(TrimSpaces(text)); }

// The reference belongs to `set` and must not be used after it is gone.
db::Field& RequireField(db::Recordset& set, const char* name) {
  db::Field* field = set.FieldByName(name);
  if (field == nullptr) {
    throw GatewayError(db::kErrFieldNotFound, "Item not found in this collection.");
  }
  return *field;
}

// Members whose name pair is among the group's rows (Null read as the empty
// text); the engine builds the list of pairs once for the whole statement.
const char kPairIn[] =
    "(FirstName, LastName) IN (SELECT COALESCE(g.FirstName, ''), COALESCE(g.LastName, '')";

std::string MemberAddresses(Request& request, db::Database& database, const std::string& item) {
  std::unique_ptr<db::Recordset> set;
  // A blank decides the kind of item: with one it is a member's name, without one a group. The
  // split is at the first blank, so "Mary Ann Lee" is looked up as "Mary" and "Ann Lee". This
  // relies on the item being trimmed already, as ResolveRecipientList does.
  size_t blank = item.find(' ');
  if (blank != std::string::npos) {
    set = database.OpenRecordset("SELECT Email FROM Members WHERE FirstName = ? AND LastName = ?",
                                 std::vector<std::string>{TrimItem(item.substr(0, blank)),
                                                          TrimItem(item.substr(blank + 1))});
  } else {
    MemberCondition condition = ExpandGroup(database, item, *request.out);
    // ExpandGroup has written its block to the page by now. NAME2ADDR catches this error and
    // replaces its text with one naming the item.
    if (condition.empty) throw GatewayError(kErrMail, "group without members");
    set = database.OpenRecordset("SELECT Email FROM Members WHERE " + condition.where,
                                 condition.parameters);
  }
  db::Field& email = RequireField(*set, "Email");
  // Also reached for a group that has rows in Membership, none of which match a row in Members;
  // the result is then the empty text, not an error.
  if (set->Eof()) {
    request.Line("<P>Skipping, <I>" + HtmlEscape(item) +
                 "</I>. No member by that name was found in the database.</P>");
  }
  std::string addresses;
  for (; !set->Eof(); set->MoveNext()) {
    std::string address = email.GetValue().ToText();
    if (address.empty()) {
      request.Line("<P>Skipping, <I>" + HtmlEscape(item) +
                   "</I>. No email address for this member was found in the database.</P>");
      continue;
    }
    // Tests the text collected so far and not the row's position, so skipped members leave no
    // stray separators.
    if (!addresses.empty()) addresses += ", ";
    addresses += address;
  }
  set->Close();
  return addresses;
}

}  // namespace

std::string ResolveRecipientList(Request& request, const std::string& list,
                                 const db::DatabaseLocation& location) {
  std::string joined;
  size_t start = 0;
  while (true) {
    size_t separator = list.find(';', start);
    // After the last ";" the separator is npos, and the oversized count takes the rest of the
    // list. An empty item, as after a trailing ";", is still looked up, as a group name.
    std::string item = TrimItem(list.substr(start, separator - start));
    // Depends on the position alone, so an item without addresses leaves an empty entry: "x, , z".
    // EnvelopeRecipients drops such entries.
    if (start > 0) joined += ", ";
    joined += NAME2ADDR(request, item, location);
    if (separator == std::string::npos) break;
    start = separator + 1;
  }
  request.Line("<DL><DT>Addressing mail to the following:</DT><DD>" + HtmlEscape(joined) +
               "</DD></DL>");
  return joined;
}

std::string NAME2ADDR(Request& request, const std::string& item,
                      const db::DatabaseLocation& location) {
  try {
    // Thrown inside the try so that it too reaches the caller as the mail error for this item.
    if (request.workspace == nullptr) throw GatewayError(db::kErrEngine, "no workspace");
    std::unique_ptr<db::Database> database =
        request.workspace->OpenDatabase(location, /*exclusive=*/false, /*read_only=*/true);
    std::string addresses = MemberAddresses(request, *database, item);
    database->Close();
    return addresses;
  } catch (const GatewayError& error) {
    // A page that can no longer be written is not a look-up failure.
    if (error.number() == kErrPathAccess || error.number() == kErrOutputBound) throw;
    throw GatewayError(kErrMail, kMailNameFailed, item);
  }
}

MemberCondition ExpandGroup(db::Database& database, const std::string& group, ResponseOutput& out) {
  MemberCondition condition;
  std::unique_ptr<db::Recordset> set;
  // The condition is one sub-select, not an OR of every name pair: such a
  // chain grows past the engine's expression depth for groups of a thousand.
  if (group == "All_Members") {
    // This first query only lists the names in the page and shows whether there are any; the
    // addresses come from the caller's query with the returned condition.
    set = database.OpenRecordset("SELECT FirstName, LastName FROM Members",
                                 std::vector<std::string>{});
    // Closes the parenthesis that kPairIn leaves open. There is no placeholder here, so the
    // parameters stay empty.
    condition.where = std::string(kPairIn) + " FROM Members AS g)";
  } else {
    set = database.OpenRecordset("SELECT FirstName, LastName FROM Membership WHERE GroupName = ?",
                                 std::vector<std::string>{group});
    // The one "?" pairs with the one parameter pushed below. Since IN only tests membership, a
    // name listed twice in the group still selects its Members row once.
    condition.where = std::string(kPairIn) + " FROM Membership AS g WHERE g.GroupName = ?)";
    condition.parameters.push_back(group);
  }
  db::Field& first = RequireField(*set, "FirstName");
  db::Field& last = RequireField(*set, "LastName");
  out.WriteOutputLine("<DL><DT>Resolving Group: <B>" + HtmlEscape(group) +
                      "</B> into the following Members:</DT><DD>");
  for (; !set->Eof(); set->MoveNext()) {
    // A single row is enough to clear the flag; without rows it keeps its initial true and
    // MemberAddresses refuses the group.
    condition.empty = false;
    out.WriteOutputLine(HtmlEscape(first.GetValue().ToText()) + " " +
                        HtmlEscape(last.GetValue().ToText()) + ", ");
  }
  out.WriteOutputLine("</DD></DL>");
  set->Close();
  return condition;
}

}  // namespace veltro
