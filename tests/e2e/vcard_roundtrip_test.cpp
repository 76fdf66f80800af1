// nuvctl pbm export / import against the simulator: a backup of both phonebooks comes
// back whole, and an import that cannot be written whole writes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/simulator_fixture.h"

namespace {

using nlohmann::json;

// Each test drives nuvctl through ctl, which gives exit status, output and error text, or through
// ctl_json, whose result is read as JSON. The effect is then checked from outside, by listing or
// exporting the phonebooks again.
class VcardRoundTrip : public e2e::SimulatorTest {
 protected:
  // Three SIM slots keep the overflow small: the four cards of NoRoomMeansNothingIsWritten are one
  // too many, and the error text there quotes this capacity.
  VcardRoundTrip() { options_ = {"--pbm-sim-capacity", "3"}; }

  // Without a store option the list covers both phonebooks, so one comparison shows a change in
  // either.
  json entries() { return ctl_json({"pbm", "list"})["entries"]; }
  std::string file(const char* name) { return root_.dir() + "/" + name; }
};

TEST_F(VcardRoundTrip, BackupOfBothPhonebooksComesBackWhole) {
  // 26 characters of three octets: the FN line passes 75 octets and is folded.
  std::string long_name;
  // 13 times two characters of three octets makes 78, past the 75 even before FN: is counted.
  for (int i = 0; i < 13; ++i) long_name += "名前";
  // The name holds semicolon, comma and backslash, which vCard text must escape, and quotes, which
  // stay as they are. Index 7 leaves a gap, so a restore that merely filled free slots would show.
  ctl_json({"pbm", "add", "--name", "Jürgen Groß; \"Jo\", Dr.\\", "--number", "+4917012345",
            "--email", "j@example.org", "--additional", "+4930123", "--additional", "*100#",
            "--second-name", "Jürgi", "--groups", "Familie,Arbeit", "--index", "7"});
  ctl_json({"pbm", "add", "--name", long_name, "--number", "0301111"});
  ctl_json({"pbm", "add", "--sim", "--name", "Zoë", "--number", "+15550123", "--index", "2"});
  json before = entries();
  ASSERT_EQ(before.size(), 3u);

  e2e::Result exported = ctl({"pbm", "export"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const std::string& book = exported.out;
  size_t folds = 0;
  // A fold is CRLF plus one space, so at + 3 is the first byte after it. Top bits 10 there mean a
  // UTF-8 continuation byte, that is, a fold inside a character.
  for (size_t at = book.find("\r\n "); at != std::string::npos; at = book.find("\r\n ", at + 1)) {
    ++folds;
    EXPECT_NE(static_cast<unsigned char>(book[at + 3]) & 0xC0, 0x80) << "a character cut at " << at;
  }
  EXPECT_GE(folds, 1u) << "the long name is folded";
  EXPECT_NE(book.find("FN:Jürgen Groß\\; \"Jo\"\\, Dr.\\\\\r\n"), std::string::npos) << book;
  EXPECT_NE(book.find("X-NUVWMS-STORE:sim\r\nX-NUVWMS-INDEX:2\r\n"), std::string::npos) << book;
  size_t lf = 0, crlf = 0;
  for (size_t i = 0; i < book.size(); ++i) {
    // The comma keeps both counts in one statement under the if; the i > 0 test stops a leading
    // newline from reading before the text.
    if (book[i] == '\n') ++lf, crlf += i > 0 && book[i - 1] == '\r';
  }
  EXPECT_EQ(lf, crlf) << "every line ends in CRLF";
  e2e::write_file(file("book.vcf"), book);

  ctl_json({"pbm", "delete", "--all"});
  ctl_json({"pbm", "delete", "--all", "--sim"});
  ASSERT_TRUE(entries().empty());

  json imported = ctl_json({"pbm", "import", file("book.vcf")});
  EXPECT_EQ(imported["imported"], 3);
  EXPECT_EQ(imported["device"], 2);
  EXPECT_EQ(imported["sim"], 1);
  EXPECT_TRUE(imported["notes"].empty()) << imported.dump();
  json after = entries();
  EXPECT_EQ(after, before);
  // A second export equal byte for byte also pins order, escapes and folding, which the listing
  // does not show.
  EXPECT_EQ(ctl({"pbm", "export"}).out, book);

  // Into the other phonebook: no slot of its own there, the SIM's limits apply.
  e2e::Result onto_sim = ctl({"pbm", "import", "--store", "sim", file("book.vcf")});
  // The first card's name has 23 characters against the SIM's 14, and that one card refuses the
  // whole file.
  EXPECT_EQ(onto_sim.status, 2);
  EXPECT_NE(onto_sim.err.find("card 1 (line 1, Jürgen Groß"), std::string::npos) << onto_sim.err;
  EXPECT_NE(onto_sim.err.find("name longer than the SIM's 14 characters"), std::string::npos) << onto_sim.err;
  EXPECT_NE(onto_sim.err.find("nothing was imported"), std::string::npos) << onto_sim.err;
  EXPECT_EQ(entries(), before);
}

TEST_F(VcardRoundTrip, CardsOfAnotherPhoneTakeFreeSlots) {
  ctl_json({"pbm", "add", "--name", "Kept", "--number", "1"});
  e2e::write_file(file("other.vcf"),
                  "BEGIN:VCARD\nVERSION:2.1\n"
                  "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:K=C3=B6nig;=C3=84nne;;;\n"
                  "TEL;CELL;PREF:+49 (170) 123-45\nTEL;HOME:030/999\n"
                  "EMAIL:a@example.org\nEMAIL:b@example.org\nEND:VCARD\n"
                  "BEGIN:VCARD\nVERSION:3.0\nFN:Only mail\nEMAIL:c@example.org\nEND:VCARD\n");
  json imported = ctl_json({"pbm", "import", file("other.vcf")});
  EXPECT_EQ(imported["imported"], 1);
  ASSERT_EQ(imported["notes"].size(), 2u) << imported.dump();
  EXPECT_NE(imported["notes"][0].get<std::string>().find("one e-mail address; 1 dropped"), std::string::npos);
  EXPECT_NE(imported["notes"][1].get<std::string>().find("card 2 (line 9, Only mail): no number"),
            std::string::npos);
  json list = entries();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "Kept");
  EXPECT_EQ(list[1]["index"], 2);
  EXPECT_EQ(list[1]["name"], "Änne König");
  // Spaces, brackets and the hyphen are dropped from +49 (170) 123-45; the slash goes the same way
  // in 030/999 below.
  EXPECT_EQ(list[1]["number"], "+4917012345");
  EXPECT_EQ(list[1]["additional_numbers"][0], "030999");
  EXPECT_EQ(list[1]["email"], "a@example.org");

  // --replace empties the phonebook first.
  json replaced = ctl_json({"pbm", "import", "--replace", file("other.vcf")});
  EXPECT_EQ(replaced["imported"], 1);
  list = entries();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "Änne König");
  EXPECT_EQ(list[0]["index"], 1);
}

TEST_F(VcardRoundTrip, NoRoomMeansNothingIsWritten) {
  std::string cards;
  for (const char* name : {"A", "B", "C", "D"}) {
    cards += std::string("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:") + name +
             "\r\nTEL:123\r\nX-NUVWMS-STORE:sim\r\nEND:VCARD\r\n";
  }
  e2e::write_file(file("four.vcf"), cards);
  e2e::Result r = ctl({"pbm", "import", file("four.vcf")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("the SIM phonebook has room for 3 more of its 3 entries, the file adds 4"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(entries().empty());

  e2e::Result broken = ctl({"pbm", "import", file("missing.vcf")});
  EXPECT_EQ(broken.status, 2);
  EXPECT_NE(broken.err.find("cannot read " + file("missing.vcf")), std::string::npos) << broken.err;
  e2e::write_file(file("open.vcf"), "BEGIN:VCARD\r\nFN:X\r\n");
  broken = ctl({"pbm", "import", file("open.vcf")});
  EXPECT_EQ(broken.status, 2);
  EXPECT_NE(broken.err.find("open.vcf: line 1: card without END:VCARD"), std::string::npos) << broken.err;
}

}  // namespace
