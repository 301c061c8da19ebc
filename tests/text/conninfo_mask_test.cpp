// Connection strings as the station and the report show them: never a
// password, the rest as given.
#include <gtest/gtest.h>

#include <string>

#include "zv_text.h"

namespace {

TEST(ConninfoMask, PasswordsNeverShow) {
  const struct {
    const char* what;
    // The secret is often just the tail of the password, such as "words" out of 'two words' or
    // "ss@word" out of p@ss@word, so a mask that ends too early at a space, quote or '@' is
    // caught.
    std::string conninfo, shown, secret;
  } cases[] = {
      {"none", "host=/run/pg dbname=line user=zv", "host=/run/pg dbname=line user=zv", ""},
      {"bare", "host=h dbname=line password=secret", "host=h dbname=line password=***", "secret"},
      {"spaces around =", "host=h password = secret  port=5432", "host=h password = ***  port=5432", "secret"},
      {"quoted, holding spaces", "password='two words' user=u", "password=*** user=u", "words"},
      {"quoted, holding quotes", "password='it\\'s \"q\"' user=u", "password=*** user=u", "q\""},
      {"bare, escaped space", "password=a\\ b user=u", "password=*** user=u", "b "},
      {"holding '@'", "password=p@ss@word host=h", "password=*** host=h", "ss@word"},
      {"first", "password=s3 host=h", "password=*** host=h", "s3"},
      {"the client key's", "sslpassword=k3y host=h", "sslpassword=*** host=h", "k3y"},
      {"a key in capitals", "PASSWORD=s3 host=h", "PASSWORD=*** host=h", "s3"},
      {"a value that reads like a key", "user=password=x host=h", "user=password=x host=h", ""},
      {"an unterminated quote", "host=h password='open to the end", "host=h password=***", "open"},
      {"a word without =", "host=h junk password=s3", "host=h junk ***", "s3"},
      {"URI", "postgresql://zv:secret@h:5432/line", "postgresql://zv:***@h:5432/line", "secret"},
      {"URI, short scheme", "postgres://zv:secret@h/line", "postgres://zv:***@h/line", "secret"},
      {"URI, '@' in the password", "postgresql://zv:p@ss@h/line", "postgresql://zv:***@h/line", "ss"},
      {"URI, '?' and '/' in the password", "postgresql://zv:p?a/s@h/line", "postgresql://zv:***@h/line", "a/s"},
      {"URI, encoded", "postgresql://zv:p%40ss@h/line", "postgresql://zv:***@h/line", "p%40ss"},
      {"URI, in the query", "postgresql://h/line?sslmode=require&password=s3&user=zv",
       "postgresql://h/line?sslmode=require&password=***&user=zv", "s3"},
      {"URI, both", "postgresql://zv:one@h/line?password=two", "postgresql://zv:***@h/line?password=***", "two"},
      {"URI, an encoded key", "postgresql://h/line?pass%77ord=s3", "postgresql://h/line?pass%77ord=***", "s3"},
      {"URI, '@' in a parameter", "postgresql://h/line?application_name=a@b&password=s3",
       "postgresql://h/line?application_name=a@b&password=***", "s3"},
      {"URI, a port and '@' in a parameter", "postgresql://h:5432/line?application_name=a@b&password=s3",
       "postgresql://h:***@b&password=***", "s3"},
      {"URI, no password", "postgresql://zv@h:5432/line", "postgresql://zv@h:5432/line", ""},
      {"URI, no user", "postgresql://h:5432/line", "postgresql://h:5432/line", ""},
  };
  for (const auto& c : cases) {
    const std::string shown = zvtext::MaskConninfo(c.conninfo);
    // Comparing the whole string also pins what must survive: the double space before port=5432,
    // the capitals of PASSWORD, and the key spelled pass%77ord.
    EXPECT_EQ(shown, c.shown) << c.what;
    // Rows without a password leave the secret empty. Searching for an empty string succeeds at
    // position 0, so the check below would fail for them.
    if (!c.secret.empty()) {
      EXPECT_EQ(shown.find(c.secret), std::string::npos) << c.what;
    }
  }
}

}  // namespace
