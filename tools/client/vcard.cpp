/*
 * Writes cards as vCard 3.0 text and reads vCard text back into cards. encode escapes the free
 * text and folds each line to the octet limit. decode goes the other way: it checks the UTF-8, has
 * unfold join the physical lines, splits each into name, parameters and value, undoes
 * quoted-printable and then the escapes, and fills one Card between BEGIN and END. The line
 * numbers from unfold run beside the joined lines, so that errors name a place in the input.
 * Splitting comes before unescaping, or an escaped separator would be taken for a real one.
 */
#include "tools/client/vcard.h"

#include <cctype>
#include <cstdint>

#include "tools/common/utf8.h"

namespace ctl::vcard {
namespace {

constexpr size_t kLineOctets = 75;  // a content line's octets before the CRLF

std::string upper(std::string_view s) {
  std::string u(s);
  // toupper is undefined for negative values other than EOF, so bytes from 0x80 up go through
  // unsigned char.
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// Continuation bytes have the top bits 10, so a character never starts at one.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The offset of the first byte that is not well-formed UTF-8 (overlong forms and
// surrogates included), or npos.
size_t bad_utf8_at(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t at = i;
    if (nuvtools::next_char(s, i) == nuvtools::kNotUtf8) return at;
  }
  return std::string_view::npos;
}

struct Param {
  std::string name;                 // upper case; "TYPE" for a bare 2.1 parameter
  std::vector<std::string> values;  // as written (quotes removed)
};

struct ContentLine {
  std::string name;  // upper case, without the group
  std::vector<Param> params;
  std::string value;
};

// Splits "group.NAME;P=a,b;Q:value". False when there is no colon.
bool split_line(const std::string& line, ContentLine& out) {
  // The value starts after the first colon outside quotes: in TEL;X="a:b":123 the value is 123.
  // Later colons belong to the value.
  size_t colon = std::string::npos;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (!quoted && line[i] == ':') {
      colon = i;
      break;
    }
  }
  if (colon == std::string::npos) return false;
  out.value = line.substr(colon + 1);
  std::string head = line.substr(0, colon);
  // Name, then parameters separated by unquoted semicolons.
  std::vector<std::string> parts;
  std::string cur;
  quoted = false;
  for (char c : head) {
    // The quotes themselves are dropped; they only keep a semicolon inside them from ending the
    // part.
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && c == ';') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  std::string name = parts[0];
  // Drops the group in front of the name: "item1.TEL" becomes "TEL".
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name = name.substr(dot + 1);
  out.name = upper(name);
  out.params.clear();
  for (size_t i = 1; i < parts.size(); ++i) {
    Param p;
    size_t eq = parts[i].find('=');
    std::string values;
    if (eq == std::string::npos) {
      // A bare parameter counts as a type, so "TEL;CELL" reads like "TEL;TYPE=CELL" and the
      // lookups need only one form.
      p.name = "TYPE";
      values = parts[i];
    } else {
      p.name = upper(parts[i].substr(0, eq));
      values = parts[i].substr(eq + 1);
    }
    size_t start = 0;
    for (;;) {
      size_t comma = values.find(',', start);
      // Without a further comma the count is huge and substr stops at the end of the text, which
      // gives the last value. An empty list still gives one empty value.
      p.values.push_back(values.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    out.params.push_back(p);
  }
  return true;
}

// Parameter values are compared in upper case and names are stored so by split_line, so `name` and
// `value` must be passed in upper case.
bool has_param_value(const ContentLine& l, const char* name, const char* value) {
  for (const Param& p : l.params) {
    if (p.name == name) {
      for (const std::string& v : p.values) {
        if (upper(v) == value) return true;
      }
    }
  }
  return false;
}

// The second test finds the bare "QUOTED-PRINTABLE" parameter, which split_line files under TYPE.
bool is_quoted_printable(const ContentLine& l) {
  return has_param_value(l, "ENCODING", "QUOTED-PRINTABLE") ||
         has_param_value(l, "TYPE", "QUOTED-PRINTABLE");
}

std::string decode_quoted_printable(std::string_view v) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // Needs two hexadecimal digits after the "=", so "=41" becomes 4 * 16 + 1 = 65, "A". An "="
    // without them is kept as it is.
    if (v[i] == '=' && i + 2 < v.size() && hex(v[i + 1]) >= 0 && hex(v[i + 2]) >= 0) {
      out += static_cast<char>(hex(v[i + 1]) * 16 + hex(v[i + 2]));
      i += 2;
    } else {
      out += v[i];
    }
  }
  return out;
}

// The components of a structured value (N), split at unescaped semicolons.
std::vector<std::string> components(std::string_view v) {
  std::vector<std::string> parts;
  std::string cur;
  for (size_t i = 0; i < v.size(); ++i) {
    // The pair is copied with its backslash, so that an escaped semicolon does not split and
    // unescape still sees the escape: "a\;b;c" gives "a;b" and "c".
    if (v[i] == '\\' && i + 1 < v.size()) {
      cur += v[i];
      cur += v[++i];
    } else if (v[i] == ';') {
      parts.push_back(unescape(cur));
      cur.clear();
    } else {
      cur += v[i];
    }
  }
  parts.push_back(unescape(cur));
  return parts;
}

// "Given Additional Family Suffix", with a prefix in front, from N.
std::string name_from_n(std::string_view v) {
  std::vector<std::string> c = components(v);
  // N may have fewer or more than five components; missing ones become empty and extra ones are
  // dropped, so the indexes below are in range.
  c.resize(5);
  std::string name;
  // N holds family, given, additional, prefix, suffix. "Family;Given;;Dr." is read in the order 3,
  // 1, 2, 0, 4 and gives "Dr. Given Family".
  for (size_t i : {3, 1, 2, 0, 4}) {
    if (c[i].empty()) continue;
    if (!name.empty()) name += ' ';
    name += c[i];
  }
  return name;
}

bool read_int(const std::string& text, int lo, int hi, int& out) {
  // Six digits at most keep `v` below 1000000, so the sum cannot overflow. Signs and blanks are
  // refused, and `out` is left alone on failure.
  if (text.empty() || text.size() > 6) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  return s.substr(b);
}

}  // namespace

std::string escape(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ',': out += "\\,"; break;
      case ';': out += "\\;"; break;
      // A CR LF pair becomes one "\n" escape, not two, and a lone CR becomes one as well. No raw
      // line break is left to end the content line early.
      case '\r':
        out += "\\n";
        if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
        break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescape(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    char n = value[++i];
    if (n == 'n' || n == 'N') {
      out += '\n';
    } else if (n == '\\' || n == ',' || n == ';' || n == ':') {
      out += n;
    } else {
      // An unknown escape keeps its backslash, so no text is lost.
      out += '\\';
      out += n;
    }
  }
  return out;
}

std::string fold(std::string_view line) {
  std::string out;
  size_t limit = kLineOctets;  // the first line; later ones lose an octet to the blank
  while (line.size() > limit) {
    // line[cut] would be the first byte of the next line. If it is a continuation byte, the cut
    // moves back to the start of its character: a two-byte character at offsets 74 and 75 goes
    // over whole, with the cut at 74.
    size_t cut = limit;
    while (cut > 0 && is_continuation(static_cast<unsigned char>(line[cut]))) --cut;
    out.append(line.substr(0, cut));
    out += "\r\n ";
    line.remove_prefix(cut);
    limit = kLineOctets - 1;
  }
  out.append(line);
  out += "\r\n";
  return out;
}

std::vector<std::string> unfold(std::string_view text, std::vector<int>* first_lines) {
  std::vector<std::string> lines;
  if (first_lines != nullptr) first_lines->clear();
  int number = 0;
  bool soft_break = false;  // a quoted-printable value that ended in "=" goes on
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view raw = text.substr(pos, end == std::string_view::npos ? text.size() - pos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    ++number;
    bool folded = !raw.empty() && (raw[0] == ' ' || raw[0] == '\t');
    // With no line to join to, a first line that starts with a blank stands as a line of its own.
    if ((folded || soft_break) && !lines.empty()) {
      if (soft_break) {
        // A soft break takes the whole next line, leading blanks included, while a folded line
        // loses the one blank that fold put there.
        lines.back().pop_back();  // the "="
        lines.back().append(raw);
      } else {
        lines.back().append(raw.substr(1));
      }
    } else {
      lines.emplace_back(raw);
      if (first_lines != nullptr) first_lines->push_back(number);
    }
    // Looks at the joined line, not the raw one, so that a value can go on over several soft
    // breaks. The parameter must stand before the colon; an "=" that ends a plain value, as in a
    // web address, joins nothing.
    const std::string& last = lines.back();
    size_t colon = last.find(':');
    soft_break = !last.empty() && last.back() == '=' && colon != std::string::npos &&
                 upper(std::string_view(last).substr(0, colon)).find("QUOTED-PRINTABLE") != std::string::npos;
  }
  return lines;
}

std::string encode(const std::vector<Card>& cards) {
  std::string out;
  for (const Card& c : cards) {
    out += fold("BEGIN:VCARD");
    out += fold("VERSION:3.0");
    out += fold("FN:" + escape(c.name));
    // The whole name goes into the given-name component, as it is not known in parts. name_from_n
    // therefore gives back the same text when FN is absent.
    out += fold("N:;" + escape(c.name) + ";;;");
    for (size_t i = 0; i < c.numbers.size(); ++i) {
      if (c.numbers[i].empty()) continue;
      // Only the first slot is marked PREF; decode moves the number marked so to the front, which
      // keeps the main number first.
      out += fold(std::string(i == 0 ? "TEL;TYPE=VOICE,PREF:" : "TEL;TYPE=VOICE:") + escape(c.numbers[i]));
    }
    for (const std::string& e : c.emails) {
      if (!e.empty()) out += fold("EMAIL;TYPE=INTERNET:" + escape(e));
    }
    if (!c.second_name.empty()) out += fold("NICKNAME:" + escape(c.second_name));
    // Commas in the groups are escaped, so the list is one text that decode unescapes as a whole.
    if (!c.groups.empty()) out += fold("CATEGORIES:" + escape(c.groups));
    // Written as it stands; decode takes only "device" or "sim" here, in upper or lower case.
    if (c.store) out += fold("X-NUVWMS-STORE:" + *c.store);
    if (c.index) out += fold("X-NUVWMS-INDEX:" + std::to_string(*c.index));
    if (c.type) out += fold("X-NUVWMS-TYPE:" + std::to_string(*c.type));
    out += fold("END:VCARD");
  }
  return out;
}

bool decode(std::string_view text, std::vector<Card>& cards, std::string& error) {
  cards.clear();
  // A byte order mark would otherwise become part of the first property name, and BEGIN would not
  // be recognised.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  size_t bad = bad_utf8_at(text);
  if (bad != std::string_view::npos) {
    size_t line = 1;
    // Adds one for each line feed before the bad byte, as unfold has not yet numbered the lines.
    for (size_t i = 0; i < bad; ++i) line += text[i] == '\n';
    error = "line " + std::to_string(line) + ": not UTF-8 text";
    return false;
  }
  std::vector<int> numbers;
  std::vector<std::string> lines = unfold(text, &numbers);
  bool open = false;
  Card card;
  std::string n_value;
  bool have_fn = false;
  int pref_at = -1;  // the number marked PREF
  // Turns an index into the joined lines into the number of the input line where that one began,
  // and returns false so that callers can return it directly.
  auto fail = [&](size_t i, const std::string& why) {
    error = "line " + std::to_string(numbers[i]) + ": " + why;
    return false;
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    if (trim(lines[i]).empty()) continue;
    ContentLine l;
    if (!split_line(lines[i], l)) return fail(i, "no colon: not a vCard line");
    std::string value = is_quoted_printable(l) ? decode_quoted_printable(l.value) : l.value;
    // The whole text was checked above, but quoted-printable can bring in new bytes, such as
    // "=FF", that are not UTF-8.
    if (bad_utf8_at(value) != std::string::npos) return fail(i, "not UTF-8 text");
    if (l.name == "BEGIN") {
      if (upper(trim(value)) != "VCARD") return fail(i, "BEGIN of something other than a VCARD");
      if (open) return fail(i, "BEGIN:VCARD inside a card");
      open = true;
      // All per-card state is reset here, or a card would inherit the name or the PREF position of
      // the one before it.
      card = Card{};
      card.line = numbers[i];
      n_value.clear();
      have_fn = false;
      pref_at = -1;
      continue;
    }
    if (!open) return fail(i, "\"" + l.name + "\" outside BEGIN:VCARD ... END:VCARD");
    if (l.name == "END") {
      if (upper(trim(value)) != "VCARD") return fail(i, "END of something other than a VCARD");
      // Settled only at END, because N may come before or after FN, and a filled FN wins.
      if (!have_fn) card.name = name_from_n(n_value);
      // Position 0 is in front already and -1 means none was marked. With A, B, C and B marked,
      // the order becomes B, A, C. The number is copied before erase removes it.
      if (pref_at > 0) {
        std::string main = card.numbers[static_cast<size_t>(pref_at)];
        card.numbers.erase(card.numbers.begin() + pref_at);
        card.numbers.insert(card.numbers.begin(), main);
      }
      cards.push_back(card);
      open = false;
    } else if (l.name == "FN") {
      card.name = trim(unescape(value));
      // An empty FN does not count, so the name then comes from N.
      have_fn = !card.name.empty();
    } else if (l.name == "N") {
      // Kept with its escapes, as components has to split it before they are undone.
      n_value = value;
    } else if (l.name == "TEL") {
      std::string number = trim(unescape(value));
      if (number.empty()) continue;
      // Three forms mark a number as preferred: TYPE=VOICE,PREF and the bare PREF are both found
      // under TYPE, and PREF=1 is a parameter of its own.
      bool pref = has_param_value(l, "TYPE", "PREF");
      for (const Param& p : l.params) pref = pref || p.name == "PREF";
      // The first marked number wins. The size before push_back is the index this number gets;
      // empty numbers were skipped above and do not shift it.
      if (pref && pref_at < 0) pref_at = static_cast<int>(card.numbers.size());
      card.numbers.push_back(number);
    } else if (l.name == "EMAIL") {
      std::string e = trim(unescape(value));
      if (!e.empty()) card.emails.push_back(e);
    } else if (l.name == "NICKNAME") {
      card.second_name = trim(unescape(value));
    } else if (l.name == "CATEGORIES") {
      card.groups = trim(unescape(value));
    } else if (l.name == "X-NUVWMS-STORE") {
      std::string s = trim(value);
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (s != "device" && s != "sim") return fail(i, "X-NUVWMS-STORE is device or sim, not \"" + value + "\"");
      card.store = s;
    } else if (l.name == "X-NUVWMS-INDEX") {
      int v = 0;
      // read_int leaves `v` unset by a bad value, and the whole decode fails instead of storing a
      // wrong index.
      if (!read_int(trim(value), 0, 65535, v)) return fail(i, "X-NUVWMS-INDEX is a number from 0 to 65535");
      card.index = v;
    } else if (l.name == "X-NUVWMS-TYPE") {
      int v = 0;
      if (!read_int(trim(value), 0, 255, v)) return fail(i, "X-NUVWMS-TYPE is a number from 0 to 255");
      card.type = v;
    }
  }
  // The input ended inside a card. The error names its BEGIN line, and cards finished before it
  // stay in `cards` although the result is false.
  if (open) {
    error = "line " + std::to_string(card.line) + ": card without END:VCARD";
    return false;
  }
  // Properties without a branch above, VERSION among them, are skipped without an error. Text
  // without a card gives true and an empty `cards`.
  return true;
}

}  // namespace ctl::vcard
