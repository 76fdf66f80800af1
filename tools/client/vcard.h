// vCard 3.0 (RFC 2426) for phonebook backups: the entries of `nuvctl pbm export`, the
// cards `nuvctl pbm import` reads. Pure text work, no device access.
//
// One entry is one card:
//
//   BEGIN:VCARD
//   VERSION:3.0
//   FN:Jürgen Groß                       the name
//   N:;Jürgen Groß;;;                    the same, as the given-name part
//   TEL;TYPE=VOICE,PREF:+4917012345      the main number
//   TEL;TYPE=VOICE:+4930123456           the additional numbers (up to three)
//   EMAIL;TYPE=INTERNET:j@example.org
//   NICKNAME:Jürgen                      the second name
//   CATEGORIES:Family                    the group text
//   X-NUVWMS-STORE:device                the phonebook: device or sim
//   X-NUVWMS-INDEX:7                     the slot in it
//   X-NUVWMS-TYPE:145                    the type code of the number
//   END:VCARD
//
// Written: lines end in CRLF; a line longer than 75 octets is folded (CRLF and one blank)
// without cutting a UTF-8 character; text values escape backslash, comma, semicolon and
// line breaks. Read: CRLF or LF, folded lines, properties in any case and order, group
// prefixes ("item1.TEL"), TYPE parameters in the 3.0 and 2.1 forms, and the quoted-printable
// values of vCard 2.1; the card of another phone or address book, without the X-NUVWMS-
// properties, is read as well (the name from N when FN is missing).
#ifndef NUV_TOOLS_CLIENT_VCARD_H
#define NUV_TOOLS_CLIENT_VCARD_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ctl::vcard {

struct Card {
  std::string name;
  std::vector<std::string> numbers;  // the main number first
  std::vector<std::string> emails;   // a phonebook entry keeps the first
  std::string second_name;
  std::string groups;
  std::optional<std::string> store;  // "device" or "sim" (X-NUVWMS-STORE)
  std::optional<int> index;          // X-NUVWMS-INDEX
  std::optional<int> type;           // X-NUVWMS-TYPE
  int line = 0;                      // where the card began (read only)
};

// The cards as one vCard text (CRLF line ends).
std::string encode(const std::vector<Card>& cards);

// Reads every card of `text`. False with the reason (and its line) in `error` when the
// text is no vCard: a property outside BEGIN/END, a card left open, a line without a
// colon, text that is not UTF-8, or an X-NUVWMS- value that cannot be read.
bool decode(std::string_view text, std::vector<Card>& cards, std::string& error);

// The pieces, for the tests.
std::string escape(std::string_view value);    // \ , ; and line breaks
std::string unescape(std::string_view value);  // \n \N \\ \, \; (others as they are)
std::string fold(std::string_view line);       // one content line, with CRLF
// The logical lines of a text: CRLF or LF ends, a line beginning with a blank or a tab
// continues the previous one. `first_lines` gets the line number each began on.
std::vector<std::string> unfold(std::string_view text, std::vector<int>* first_lines = nullptr);

}  // namespace ctl::vcard

#endif
