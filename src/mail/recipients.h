// Recipient lists of member and group names turned into address texts
// through the Members and Membership tables of the request's database.
#ifndef VELTRO_MAIL_RECIPIENTS_H_
#define VELTRO_MAIL_RECIPIENTS_H_

#include <string>
#include <vector>

#include "cgi/output.h"
#include "db/db.h"
#include "request/request.h"

namespace veltro {

// A WHERE condition on Members and the texts of its "?" placeholders.
struct MemberCondition {
  std::string where;
  std::vector<std::string> parameters;
  bool empty = true;  // the group has no rows: nothing can match
};

// Resolves every ";"-separated item of `list` with NAME2ADDR, joins the
// results with ", " (empty results keep their place) and writes the
// Addressing line. Throws 9018 as NAME2ADDR does.
std::string ResolveRecipientList(Request& request, const std::string& list,
                                 const db::DatabaseLocation& location);

// The addresses of one item, a member's "First Last" or a group's name,
// joined with ", " ("" when none); writes the Skipping lines. Throws 9018
// naming the item when the look-up fails or a group has no rows. The
// tables are read from the database at `location`.
std::string NAME2ADDR(Request& request, const std::string& item,
                      const db::DatabaseLocation& location);

// The condition that selects the members of `group` ("All_Members": every
// member) from Members; writes the Resolving Group block to `out`.
MemberCondition ExpandGroup(db::Database& database, const std::string& group, ResponseOutput& out);

}  // namespace veltro

#endif  // VELTRO_MAIL_RECIPIENTS_H_
