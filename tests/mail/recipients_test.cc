/*
 * Checks how ResolveRecipientList turns a semicolon-separated list of member and group names into
 * one string of addresses, using the SQLite database of MailFixture. The function has three
 * results to watch: the returned string, the progress lines it writes to the request's output, and
 * the error it throws for an item it cannot look up. Tests read these through Resolve, Lines and
 * MailErrorText. Some first change the tables with SQL on the same database file.
 */
#include "mail/recipients.h"

#include <gtest/gtest.h>

#include "mail_fixture.h"

namespace veltro {
namespace {

class RecipientsTest : public MailFixture {
 protected:
  // Each call also adds page lines to out_, so a test that inspects the page after several calls
  // has to clear it in between.
  std::string Resolve(const std::string& list) {
    return ResolveRecipientList(request_, list, location());
  }
};

// A skipped item leaves an empty place in the result: "No Body;Sales" starts with ", ".
// EnvelopeRecipients later drops such blanks. Bob, inside the group Sales, leaves no gap. A name
// shared by two members yields both addresses.
TEST_F(RecipientsTest, ResolvesMembersAndGroups) {
  struct Case {
    const char* list;
    const char* addresses;
  } cases[] = {
      {"John Smith", "john@example.org"},
      {"Ann Lee", "ann1@example.org, ann2@example.org"},
      {"Bob Nomail", ""},
      {"Sue Blank", ""},
      {"Mary Ann Smith", "mary@example.org"},
      {"Tom O'Brien", "tom@example.org"},
      {"O'Hare", "tom@example.org"},
      {"  John Smith ; Tom O'Brien  ", "john@example.org, tom@example.org"},
      {"No Body;Sales", ", john@example.org, ann1@example.org, ann2@example.org"},
      {"Ghosts;John Smith", ", john@example.org"},
      {"All_Members",
       "john@example.org, ann1@example.org, ann2@example.org, mary@example.org, "
       "tom@example.org"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Resolve(c.list), c.addresses) << c.list;
  }
}

TEST_F(RecipientsTest, WritesWhatItResolvedAndSkipped) {
  // The three items take different paths: a member name without a match, a group in which one
  // member has no address, and a group whose only member is not in Members. The notes name the
  // item from the list, so Bob's missing address is reported under Sales. Names are escaped for
  // HTML.
  Resolve("<b>No</b> Body;Sales;Ghosts");
  EXPECT_EQ(
      Lines(),
      (std::vector<std::string>{
          "<P>Skipping, <I>&lt;b&gt;No&lt;/b&gt; Body</I>. No member by that name was found in "
          "the database.</P>",
          "<DL><DT>Resolving Group: <B>Sales</B> into the following Members:</DT><DD>",
          "John Smith, ", "Ann Lee, ", "Bob Nomail, ", "</DD></DL>",
          "<P>Skipping, <I>Sales</I>. No email address for this member was found in the "
          "database.</P>",
          "<DL><DT>Resolving Group: <B>Ghosts</B> into the following Members:</DT><DD>",
          "Nobody Atall, ", "</DD></DL>",
          "<P>Skipping, <I>Ghosts</I>. No member by that name was found in the database.</P>",
          "<DL><DT>Addressing mail to the following:</DT><DD>, john@example.org, "
          "ann1@example.org, ann2@example.org, </DD></DL>"}));
}

// "Nobody" throws, whereas "No Body" in the tests above is only skipped. A trailing semicolon
// makes an empty last item, which throws as well, and "all_members" shows that the special name
// All_Members is matched by case.
TEST_F(RecipientsTest, AnItemThatNamesNoGroupEndsTheRequest) {
  const std::string prefix = "ERROR(NAME2ADDR): Encountered error while processing user name: ";
  struct Case {
    const char* list;
    const char* item;
  } cases[] = {
      {"Nobody", "Nobody"},
      {"John Smith;", ""},
      {"john@example.org", "john@example.org"},
      {"all_members", "all_members"},
      {"John Smith;<i>x</i>", "&lt;i&gt;x&lt;/i&gt;"},
  };
  for (const Case& c : cases) {
    // Makes the search for "Addressing" look at the output of this case alone.
    out_.clear();
    EXPECT_EQ(MailErrorText([&] { Resolve(c.list); }), prefix + c.item) << c.list;
    // Nothing is addressed once an item fails.
    EXPECT_EQ(out_.text().find("Addressing"), std::string::npos) << c.list;
  }
}

TEST_F(RecipientsTest, DatabaseFailuresBecomeTheLookUpError) {
  const std::string detail =
      "ERROR(NAME2ADDR): Encountered error while processing user name: John Smith";
  testing::ExecSql(file(), "DROP TABLE Members; DROP TABLE Membership;");
  EXPECT_EQ(MailErrorText([&] { Resolve("John Smith"); }), detail);
  EXPECT_EQ(MailErrorText([&] { Resolve("All_Members"); }),
            "ERROR(NAME2ADDR): Encountered error while processing user name: All_Members");
  // Members exists again but has no Email column, so the lookup now fails on the column and not on
  // the table. The text stays the same as for an unknown name.
  testing::ExecSql(file(), "CREATE TABLE Members (FirstName TEXT, LastName TEXT);");
  EXPECT_EQ(MailErrorText([&] { Resolve("John Smith"); }), detail);
  EXPECT_EQ(MailErrorText([&] { ResolveRecipientList(request_, "John Smith", location("nodb")); }),
            detail);
}

// The table is there but has no rows. That is an error, unlike a single member without an address,
// who resolves to an empty string.
TEST_F(RecipientsTest, AllMembersIsEmptyWithoutMembers) {
  testing::ExecSql(file(), "DELETE FROM Members;");
  EXPECT_EQ(MailErrorText([&] { Resolve("All_Members"); }),
            "ERROR(NAME2ADDR): Encountered error while processing user name: All_Members");
}

// A condition of one OR term per member grows past the engine's expression
// depth for large groups.
TEST_F(RecipientsTest, LargeGroupsResolve) {
  // Counts from 1 to 3000 and ends in a space, so that an INSERT can follow directly. The WITH
  // clause has to open its statement, which is why the DELETE below stands in front of it.
  std::string sql =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
      "SELECT i + 1 FROM n WHERE i < 3000) ";
  testing::ExecSql(file(), "DELETE FROM Members; " + sql +
                               "INSERT INTO Members SELECT 'F' || i, 'L' || i, "
                               "'m' || i || '@example.org' FROM n;");
  testing::ExecSql(file(), sql + "INSERT INTO Membership SELECT 'Big', 'F' || i, 'L' || i FROM n;");
  // All_Members reads the Members table as a whole, while Big has to match 3000 Membership rows to
  // their members.
  for (const char* group : {"All_Members", "Big"}) {
    std::string addresses = Resolve(group);
    // One "@" per member shows that nobody is lost or doubled.
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), '@'), 3000) << group;
    // Each of the first two entries takes 16 characters with its comma and space, so 32 characters
    // cover both and fix their order.
    EXPECT_EQ(addresses.substr(0, 32), "m1@example.org, m2@example.org, ") << group;
  }
}

}  // namespace
}  // namespace veltro
