#include "url/user_info.h"

#include "gtest/gtest.h"

namespace orbisk::url {
namespace {

struct Case {
  const char* input;
  const char* masked;
  const char* stripped;
};

TEST(UserInfoTest, MaskAndStrip) {
  const Case cases[] = {
      {"http://user:pass@host/", "http://user:***@host/", "http://host/"},
      {"https://user:p%40ss:w@host:8080/a?b#c", "https://user:***@host:8080/a?b#c",
       "https://host:8080/a?b#c"},
      // The last "@" of the authority ends the user information.
      {"http://u:p@ss@host", "http://u:***@host", "http://host"},
      {"http://token@host/x", "http://***@host/x", "http://host/x"},
      {"http://:secret@host/", "http://:***@host/", "http://host/"},
      {"http://host/path@x?u=a@b", "http://host/path@x?u=a@b", "http://host/path@x?u=a@b"},
      {"http://host/?next=http://u:p@other/", "http://host/?next=http://u:***@other/",
       "http://host/?next=http://u:p@other/"},
      {"mailto:user@host", "mailto:user@host", "mailto:user@host"},
      {"", "", ""},
      {"://u:p@host", "://u:p@host", "://u:p@host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(MaskUserInfo(c.input), c.masked);
    EXPECT_EQ(StripUserInfo(c.input), c.stripped);
  }
}

TEST(UserInfoTest, MasksEveryURLInsideAMessage) {
  EXPECT_EQ(MaskUserInfo("Get \"http://a:b@h/\": EOF; then https://c:d@i and \"ftp://e@j\"."),
            "Get \"http://a:***@h/\": EOF; then https://c:***@i and \"ftp://***@j\".");
  EXPECT_EQ(MaskUserInfo("Starting crawl for property 1 (Site) at http://u:p@127.0.0.1:8/"),
            "Starting crawl for property 1 (Site) at http://u:***@127.0.0.1:8/");
}

}  // namespace
}  // namespace orbisk::url
