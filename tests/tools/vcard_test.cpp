// The vCard encoder and decoder of nuvctl's phonebook export and import.
#include "tools/client/vcard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ctl::vcard::Card;

// The physical lines of a text, each without its CRLF; fails on a bare LF.
std::vector<std::string> physical_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    EXPECT_NE(end, std::string::npos) << "no CRLF at the end";
    // Without this break, end + 2 would wrap round from npos to 1 and the loop would never finish.
    if (end == std::string::npos) break;
    std::string line = text.substr(pos, end - pos);
    EXPECT_EQ(line.find('\n'), std::string::npos) << "a bare LF in " << line;
    lines.push_back(line);
    pos = end + 2;
  }
  return lines;
}

// A UTF-8 continuation byte has the top bits 10, so a line that begins with one was cut inside a
// character: 0xA4, the second byte of "ä", gives 0xA4 & 0xC0 = 0x80. An empty line passes.
bool valid_utf8_start(const std::string& line) {
  return line.empty() || (static_cast<unsigned char>(line[0]) & 0xC0) != 0x80;
}

TEST(VcardText, EscapesAndUnescapes) {
  // Each row is checked in both directions. In the row of four special characters each one is
  // escaped exactly once, giving eight characters; escaping the backslash after the others would
  // double the backslashes just added.
  struct Case {
    std::string plain, escaped;
  } cases[] = {
      {"plain", "plain"},
      {"a,b", "a\\,b"},
      {"a;b", "a\\;b"},
      {"back\\slash", "back\\\\slash"},
      {"two\nlines", "two\\nlines"},
      {"\\,;\n", "\\\\\\,\\;\\n"},
      {"Grüße, Jürgen; ☎", "Grüße\\, Jürgen\\; ☎"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ctl::vcard::escape(c.plain), c.escaped) << c.plain;
    EXPECT_EQ(ctl::vcard::unescape(c.escaped), c.plain) << c.escaped;
  }
  // CRLF and a lone CR are one line break; \N is one too; an unknown escape stays.
  EXPECT_EQ(ctl::vcard::escape("a\r\nb\rc"), "a\\nb\\nc");
  EXPECT_EQ(ctl::vcard::unescape("a\\Nb"), "a\nb");
  // The last backslash has nothing after it to escape, and it stays as well.
  EXPECT_EQ(ctl::vcard::unescape("a\\xb\\"), "a\\xb\\");
}

// Lines around the 75-octet limit, with characters of 1 to 4 octets placed across it.
TEST(VcardText, FoldsAt75OctetsWithoutCuttingCharacters) {
  const std::string kChars[] = {"a", "ä", "€", "😀"};
  for (size_t length : {1u, 74u, 75u, 76u, 149u, 150u, 151u, 400u}) {
    for (const std::string& ch : kChars) {
      // The offset moves the characters against the limit. With the four-octet one, "FN:" and 18
      // of them fill exactly 75 octets at offset 0; at offset 1 the eighteenth would end at 76 and
      // has to go to the next line whole.
      for (size_t offset = 0; offset < 4; ++offset) {
        std::string line = "FN:" + std::string(offset, 'x');
        while (line.size() < length) line += ch;
        std::string folded = ctl::vcard::fold(line);
        std::vector<std::string> lines = physical_lines(folded);
        ASSERT_FALSE(lines.empty());
        std::string joined = lines[0];
        for (size_t i = 0; i < lines.size(); ++i) {
          // The limit includes the leading blank of a continuation line, which leaves 74 octets
          // there for text.
          EXPECT_LE(lines[i].size(), 75u) << "line " << i << " of " << line.size() << " octets";
          EXPECT_FALSE(lines[i].empty());
          if (i > 0) {
            ASSERT_EQ(lines[i][0], ' ');
            EXPECT_TRUE(valid_utf8_start(lines[i].substr(1))) << "a character was cut";
            joined += lines[i].substr(1);
          }
        }
        EXPECT_EQ(joined, line);
        // Folded only when needed: 75 octets stay on one line, 76 do not. The real size is
        // compared because whole characters can carry the line a few octets past `length`.
        EXPECT_EQ(lines.size() == 1, line.size() <= 75) << line.size();
        std::vector<std::string> unfolded = ctl::vcard::unfold(folded);
        ASSERT_EQ(unfolded.size(), 1u);
        EXPECT_EQ(unfolded[0], line);
      }
    }
  }
}

TEST(VcardText, UnfoldsCrlfLfAndTabs) {
  std::vector<int> first;
  std::vector<std::string> lines =
      ctl::vcard::unfold("BEGIN:VCARD\r\nFN:Jo\r\n hn\nNOTE:a\n\tb\r\nEND:VCARD", &first);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "FN:John");
  EXPECT_EQ(lines[2], "NOTE:ab");
  // The physical line, counted from 1, on which each unfolded line starts; 3 and 5 are missing
  // because they continue the lines before them.
  EXPECT_EQ(first, (std::vector<int>{1, 2, 4, 6}));
}

// Sets all the fields the round trip compares, with characters in the name that need escaping and
// a comma inside groups, which must come back as the same single string.
Card full_card() {
  Card c;
  c.name = "Jürgen Groß, Dr.; \"Jo\"\\ zweite\nZeile";
  c.numbers = {"+4917012345", "+4930123456", "0301111", "*100#"};
  c.emails = {"j@example.org"};
  c.second_name = "Jürgi";
  c.groups = "Familie,Arbeit";
  c.store = "device";
  c.index = 7;
  c.type = 145;
  return c;
}

TEST(VcardCards, RoundTripKeepsEveryField) {
  Card sim;
  // The x and y alone are 90 octets, so this name cannot be written without folding.
  sim.name = std::string(30, 'x') + "Ünïcödé名前" + std::string(60, 'y');
  sim.numbers = {"+15550100"};
  sim.store = "sim";
  sim.index = 250;
  sim.type = 129;
  Card bare;  // no store, index or type: a card of another phone
  bare.name = "Bob";
  bare.numbers = {"123"};
  std::vector<Card> cards{full_card(), sim, bare};
  std::string text = ctl::vcard::encode(cards);
  for (const std::string& line : physical_lines(text)) EXPECT_LE(line.size(), 75u) << line;

  std::vector<Card> back;
  std::string error;
  ASSERT_TRUE(ctl::vcard::decode(text, back, error)) << error;
  // Must stop here on a mismatch, since the loop indexes back by the positions in cards.
  ASSERT_EQ(back.size(), cards.size());
  for (size_t i = 0; i < cards.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back[i].name, cards[i].name);
    EXPECT_EQ(back[i].numbers, cards[i].numbers);
    EXPECT_EQ(back[i].emails, cards[i].emails);
    EXPECT_EQ(back[i].second_name, cards[i].second_name);
    EXPECT_EQ(back[i].groups, cards[i].groups);
    EXPECT_EQ(back[i].store, cards[i].store);
    EXPECT_EQ(back[i].index, cards[i].index);
    EXPECT_EQ(back[i].type, cards[i].type);
  }
  // Filled by the decoder from the text, so it is checked apart from the fields the cards were
  // built with.
  EXPECT_EQ(back[0].line, 1);
}

TEST(VcardCards, EncodesTheDocumentedLines) {
  Card c;
  c.name = "Ann; B";
  c.numbers = {"+491", "+492"};
  c.store = "sim";
  c.index = 3;
  // The whole name goes into the second component of N, its own semicolon escaped so that it does
  // not split the field. The first number carries PREF, and the unset type writes no line.
  EXPECT_EQ(ctl::vcard::encode({c}),
            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\\; B\r\nN:;Ann\\; B;;;\r\n"
            "TEL;TYPE=VOICE,PREF:+491\r\nTEL;TYPE=VOICE:+492\r\n"
            "X-NUVWMS-STORE:sim\r\nX-NUVWMS-INDEX:3\r\nEND:VCARD\r\n");
}

// Cards as other phones and address books write them.
TEST(VcardCards, ReadsCardsOfOtherWriters) {
  const std::string text =
      "\xEF\xBB\xBF"
      "begin:vcard\n"  // lower case, LF line ends
      "version:3.0\n"
      "n:Groß;Jürgen;Maria;Dr.;\n"  // no FN: the name comes from N
      "item1.TEL;type=HOME:+4930123\n"
      "item2.TEL;TYPE=cell;TYPE=pref:+49170\n"  // PREF later: it becomes the main number
      "EMAIL:a@example.org\n"
      "EMAIL:b@example.org\n"
      "PHOTO;ENCODING=b;TYPE=JPEG:AAAA\n"
      " BBBB\n"
      "X-OTHER:ignored\n"
      "end:vcard\n"
      "\n"
      "BEGIN:VCARD\r\n"  // vCard 2.1, quoted-printable with a soft line break
      "VERSION:2.1\r\n"
      "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;=C3=84nne=20=\r\n"
      "K=C3=B6nig;;;\r\n"
      "TEL;CELL;PREF:+4917099\r\n"
      "TEL;WORK:+4930999\r\n"
      "END:VCARD\r\n";
  std::vector<Card> cards;
  std::string error;
  ASSERT_TRUE(ctl::vcard::decode(text, cards, error)) << error;
  ASSERT_EQ(cards.size(), 2u);
  // N lists family, given, additional, prefix and suffix; the display name puts them in the order
  // prefix, given, additional, family and skips the empty suffix.
  EXPECT_EQ(cards[0].name, "Dr. Jürgen Maria Groß");
  EXPECT_EQ(cards[0].numbers, (std::vector<std::string>{"+49170", "+4930123"}));
  EXPECT_EQ(cards[0].emails, (std::vector<std::string>{"a@example.org", "b@example.org"}));
  EXPECT_FALSE(cards[0].store.has_value());
  EXPECT_FALSE(cards[0].index.has_value());
  // The "=" at the line's end joins the next line although that one has no leading blank, and
  // "=20" keeps the space before "König". Both words lie in the given-name component.
  EXPECT_EQ(cards[1].name, "Änne König");
  EXPECT_EQ(cards[1].numbers, (std::vector<std::string>{"+4917099", "+4930999"}));
  EXPECT_EQ(cards[1].line, 13);
}

TEST(VcardCards, RefusesWhatIsNoVcard) {
  // The messages are compared whole, so wording and line number are both fixed. A card left open
  // is reported at its BEGIN, a nested BEGIN at its own line. F4 90 80 80 would be U+110000, one
  // past the last code point. The "=FF" line is plain ASCII until decoded, so the UTF-8 check has
  // to cover the decoded value too.
  struct Case {
    std::string text, error;
  } cases[] = {
      {"FN:Bob\r\n", "line 1: \"FN\" outside BEGIN:VCARD ... END:VCARD"},
      {"BEGIN:VCARD\r\nFN:Bob\r\n", "line 1: card without END:VCARD"},
      {"BEGIN:VCARD\r\nBEGIN:VCARD\r\n", "line 2: BEGIN:VCARD inside a card"},
      {"BEGIN:VCALENDAR\r\n", "line 1: BEGIN of something other than a VCARD"},
      {"BEGIN:VCARD\r\nFN Bob\r\nEND:VCARD\r\n", "line 2: no colon: not a vCard line"},
      {"BEGIN:VCARD\r\n\r\nFN:B\xC3\r\nEND:VCARD\r\n", "line 3: not UTF-8 text"},
      {"BEGIN:VCARD\r\nFN:\xC0\x80\r\nEND:VCARD\r\n", "line 2: not UTF-8 text"},      // overlong
      {"BEGIN:VCARD\r\nFN:\xED\xA0\x80\r\nEND:VCARD\r\n", "line 2: not UTF-8 text"},  // surrogate
      {"BEGIN:VCARD\r\nFN:\xF4\x90\x80\x80\r\nEND:VCARD\r\n", "line 2: not UTF-8 text"},
      {"BEGIN:VCARD\r\nN;ENCODING=QUOTED-PRINTABLE:=FF\r\nEND:VCARD\r\n", "line 2: not UTF-8 text"},
      {"BEGIN:VCARD\r\nX-NUVWMS-STORE:nv\r\nEND:VCARD\r\n",
       "line 2: X-NUVWMS-STORE is device or sim, not \"nv\""},
      {"BEGIN:VCARD\r\nX-NUVWMS-INDEX:-1\r\nEND:VCARD\r\n",
       "line 2: X-NUVWMS-INDEX is a number from 0 to 65535"},
      {"BEGIN:VCARD\r\nX-NUVWMS-TYPE:999\r\nEND:VCARD\r\n",
       "line 2: X-NUVWMS-TYPE is a number from 0 to 255"},
  };
  for (const Case& c : cases) {
    std::vector<Card> cards;
    std::string error;
    EXPECT_FALSE(ctl::vcard::decode(c.text, cards, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  // An empty text holds no card and is no error.
  std::vector<Card> none;
  std::string error;
  EXPECT_TRUE(ctl::vcard::decode("", none, error));
  EXPECT_TRUE(none.empty());
}

}  // namespace
