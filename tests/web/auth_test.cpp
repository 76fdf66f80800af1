// nuv-web's login pieces on their own: the password hash, the session table and the
// limits on failed logins.
#include "tools/web/auth.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <thread>

#include "tests/support/temp_root.h"

namespace web {
namespace {

TEST(WebPassword, HashIsSaltedYescryptAndMatchesOnlyItsPassword) {
  std::string a = Password::hash("correct horse");
  std::string b = Password::hash("correct horse");
  // rfind with position 0 can match only at the start, so this tests for the yescrypt prefix.
  ASSERT_EQ(a.rfind("$y$", 0), 0u) << a;
  EXPECT_NE(a, b);  // a new salt each time
  EXPECT_TRUE(Password::matches("correct horse", a));
  // Two different hashes accept the same password because each string carries its own salt.
  EXPECT_TRUE(Password::matches("correct horse", b));
  for (const char* wrong : {"correct hors", "correct horse ", "", "Correct horse"}) {
    EXPECT_FALSE(Password::matches(wrong, a)) << wrong;
  }
  // A stored value that is empty or no hash at all matches nothing, rather than being compared as
  // plain text.
  EXPECT_FALSE(Password::matches("x", ""));
  EXPECT_FALSE(Password::matches("x", "plain-text"));
}

TEST(WebPassword, StoredWithMode0600AndReadBack) {
  nuvtest::TempRoot root;
  // The "state" folder is not among those TempRoot describes, so store has to make it.
  std::string path = root.dir() + "/state/password";
  std::string why;
  std::string h = Password::hash("secret secret");
  ASSERT_TRUE(Password::store(path, h, why)) << why;
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits; what remains is read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Password::load(path), h);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_FALSE(Password::load(root.dir() + "/none"));
}

TEST(WebSessions, TokensAreRandomAndEndWhenIdleOrRemoved) {
  Sessions live(std::chrono::seconds(60));
  std::set<std::string> seen;
  for (int i = 0; i < 5; ++i) {
    Session s = live.create();
    EXPECT_EQ(s.token.size(), 64u);
    EXPECT_EQ(s.csrf.size(), 64u);
    EXPECT_NE(s.token, s.csrf);
    EXPECT_TRUE(seen.insert(s.token).second);
  }
  Session s = live.create();
  ASSERT_TRUE(live.find(s.token));
  EXPECT_EQ(live.find(s.token)->csrf, s.csrf);
  // Same length with only the last character replaced: a matching beginning is not enough.
  EXPECT_FALSE(live.find(s.token.substr(0, 63) + "x"));
  EXPECT_FALSE(live.find(""));
  live.remove(s.token);
  EXPECT_FALSE(live.find(s.token));

  // With an idle limit of zero, a sleep of 2 ms is enough to pass it, so expiry is tested without
  // a long wait.
  Sessions idle(std::chrono::seconds(0));
  Session gone = idle.create();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(idle.find(gone.token));
}

TEST(WebSessions, AtMostSixteenTheLeastRecentlyUsedEnds) {
  Sessions t(std::chrono::seconds(60));
  Session first = t.create();
  Session second = t.create();
  // Starts at 2 because first and second already count: after the loop the table is exactly full,
  // and the next create() has to end one session.
  for (size_t i = 2; i < Sessions::kMaxSessions; ++i) t.create();
  ASSERT_TRUE(t.find(first.token));  // used now: the second is the least recent
  t.create();
  EXPECT_TRUE(t.find(first.token));
  EXPECT_FALSE(t.find(second.token));
}

TEST(WebLoginLimits, GrowingWaitThenLockOutPerAddress) {
  LoginLimits l(std::chrono::milliseconds(1000));
  // Starts as true so that the check below proves that wait() writes it.
  bool locked = true;
  EXPECT_EQ(l.wait("a", locked).count(), 0);
  EXPECT_FALSE(locked);
  l.failed("a");
  EXPECT_EQ(l.wait("a", locked).count(), 0);  // one mistake costs nothing
  l.failed("a");
  auto w = l.wait("a", locked);
  // The second failure starts a wait of the 1000 ms given above. The lower bound allows for time
  // that passes between failed() and wait(), the upper one for rounding.
  EXPECT_GT(w.count(), 900);
  EXPECT_LE(w.count(), 1001);
  EXPECT_FALSE(locked);
  EXPECT_EQ(l.wait("b", locked).count(), 0);  // another address is not slowed
  l.failed("a");
  // The third failure doubles the wait to about 2000 ms.
  EXPECT_GT(l.wait("a", locked).count(), 1900);
  l.failed("a");
  l.failed("a");
  // The fifth failure locks the address out for nearly 300 seconds or more; the state after the
  // fourth is not looked at.
  EXPECT_GT(l.wait("a", locked).count(), 290000);
  EXPECT_TRUE(locked);
  // A successful login clears the lock at once, without waiting for it to run out.
  l.succeeded("a");
  EXPECT_EQ(l.wait("a", locked).count(), 0);
}

TEST(WebSecrets, SameSecret) {
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_FALSE(same_secret("abc", "abd"));
  EXPECT_FALSE(same_secret("abc", "ab"));
  EXPECT_FALSE(same_secret("", "a"));
  // The argument counts bytes, and each gives two digits.
  EXPECT_EQ(random_hex(16).size(), 32u);
}

}  // namespace
}  // namespace web
