// The simulated services' reading of command datagrams, which come from any program on
// the device: only a buffer of exactly its service's size is taken, and a count, length
// or text field that breaks its rules makes the command malformed instead of being
// followed past its field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nuv_pbm.h"
#include "nuv_sms.h"
#include "nuv_ussd.h"
#include "tools/common/sim_model.h"
#include "tools/simd/services/wire.h"

namespace {

namespace wire = simd::wire;

// Copies the object representation of the buffer as it lies in memory, so the datagram has exactly
// sizeof buf bytes, the one length the parsers accept. Buf must be a plain struct that can be
// copied with memcpy.
template <class Buf>
wire::Bytes bytes_of(const Buf& buf) {
  wire::Bytes b(sizeof buf);
  std::memcpy(b.data(), &buf, sizeof buf);
  return b;
}

// ---- Well-formed buffers, as the library's command functions fill them ---------------

SmsCmdBuf message_buf(uint32_t code, const char* text = "Hi", const char* to = "+4917011111") {
  // The zero fill matters: receiver slots and text bytes that the fill call below leaves alone
  // must not hold stray values, since some tests raise the counts afterwards.
  SmsCmdBuf buf{};
  buf.cmd = code;
  // The id 7 is what the message test expects back. A receiver list is split at semicolons, so
  // "1;2;3;4;5" fills five slots.
  EXPECT_EQ(NUV_SMS_FillMsgStruct(text, to, 7, 0, &buf.u.msg), 0);
  // Marks the extra field of a send alone, so that the message test can tell its bytes (0xEE) from
  // those of a save, which stay 0.
  if (code == NUV_SMS_CMD_SEND) std::memset(buf.u.msg.extra, 0xEE, sizeof buf.u.msg.extra);
  return buf;
}

// Builds one well-formed buffer for an SMS command. The values differ from command to command
// (0x5A, 5, 9), and the delete and settings tests expect them back, so a change here must be made
// there too.
SmsCmdBuf sms_buf(uint32_t code) {
  SmsCmdBuf buf{};
  buf.cmd = code;
  switch (code) {
    case NUV_SMS_CMD_TEST:
      buf.u.test_byte = 0x5A;
      break;
    case NUV_SMS_CMD_SET_CFG_PARA:
      // Copies five characters without a zero; the zeroed buffer behind them ends the address.
      std::memcpy(buf.u.cfg.sca, "+4917", 5);
      buf.u.cfg.valid = 167;
      buf.u.cfg.report_switch = 1;
      break;
    case NUV_SMS_CMD_SEND:
    case NUV_SMS_CMD_WRITE:
      // Send and save share one payload layout, so the same helper fills both.
      return message_buf(code);
    case NUV_SMS_CMD_DELETE: {
      buf.u.del.delete_arg1 = nuvsim::kDeleteById;
      buf.u.del.delete_arg2 = 1;
      uint32_t id = 5;
      // The list is a byte field, so the id goes in through memcpy, in the machine's byte order,
      // as its first four bytes. The remaining entries stay 0.
      std::memcpy(buf.u.del.delete_list, &id, sizeof id);
      break;
    }
    case NUV_SMS_CMD_MODIFY_TAG:
      buf.u.id = 9;
      break;
    case NUV_SMS_CMD_DELETE_FOR_VORN: {
      buf.u.del.delete_arg2 = nuvsim::kVornDeleteStore;
      uint32_t store = nuvsim::kStoreNv;
      // This command has the same payload struct as the ordinary delete, but the first list entry
      // carries the store here instead of a message id.
      std::memcpy(buf.u.del.delete_list, &store, sizeof store);
      break;
    }
    // Commands without a payload, such as the start command, consist of the code and zeros.
    default:
      break;
  }
  return buf;
}

// A record whose texts all end inside their fields; anr1, anr2 and sne stay empty. The terminator
// test spoils one field at a time, so the others must be valid for the refusal to name the right
// one.
PbmRecord record() {
  PbmRecord r{};
  r.sim_index = 4;
  r.mem_store = NUV_PBM_STORE_NV;
  r.type = 145;
  std::strcpy(r.name, "Alice");
  std::strcpy(r.number, "+4917012345");
  std::strcpy(r.anr, "+4930123");
  std::strcpy(r.email, "alice@example.org");
  std::strcpy(r.groups, "family");
  return r;
}

// The record lies at the very start of the payload, right behind the command code, and the rest of
// the payload stays zero.
PbmCmdBuf pbm_write_buf(const PbmRecord& r) {
  PbmCmdBuf buf{};
  buf.cmd = NUV_PBM_CMD_WRITE;
  std::memcpy(buf.payload, &r, sizeof r);
  return buf;
}

// Puts the count in unchecked, so that a test can announce more indexes than there are slots, up
// to 0xFFFFFFFF.
PbmCmdBuf pbm_delete_buf(int32_t store, uint32_t count, int32_t first_index = 3) {
  nuvsim::PbmDeleteFields f{};
  f.store = store;
  f.count = count;
  // Fills every slot whatever the count says, which keeps the loop inside the array for an
  // oversized count. The values run upwards from first_index: with 3, slot 0 holds 3 and slot 499
  // holds 502.
  for (size_t i = 0; i < nuvsim::kPbmDeleteMaxIndexes; ++i) {
    f.indexes[i] = first_index + static_cast<int32_t>(i);
  }
  PbmCmdBuf buf{};
  buf.cmd = NUV_PBM_CMD_DELETE;
  std::memcpy(buf.payload, &f, sizeof f);
  return buf;
}

// The delete made here names two indexes, 3 and 4, in the SIM store. Codes other than write and
// delete get an empty payload.
PbmCmdBuf pbm_buf(uint32_t code) {
  if (code == NUV_PBM_CMD_WRITE) return pbm_write_buf(record());
  if (code == NUV_PBM_CMD_DELETE) return pbm_delete_buf(nuvsim::kPbmStoreSim, 2);
  PbmCmdBuf buf{};
  buf.cmd = code;
  return buf;
}

// A length of 0 means "take the size of the text", so a request that really announces 0 needs an
// empty text as well. Any other length is written as given, even where it disagrees with the text.
UssdCmdBuf ussd_buf(uint32_t code, const std::string& text = "*100#", uint32_t coding = nuvsim::kUssdCodingText,
                    uint32_t length = 0) {
  UssdCmdBuf buf{};
  buf.cmd = code;
  // A cancel carries no request, so its payload stays zero.
  if (code == NUV_USSD_CMD_CANCEL) return buf;
  nuvsim::UssdRequestFields f{};
  f.coding = coding;
  f.length = length != 0 ? length : static_cast<uint32_t>(text.size());
  // The copy stops at the end of the field, so a text that is too long fills the field completely
  // and leaves no terminating zero.
  std::memcpy(f.text, text.data(), std::min(text.size(), sizeof f.text));
  std::memcpy(buf.payload, &f, sizeof f);
  return buf;
}

// ---- Every command code ------------------------------------------------------------

using Parse = std::function<bool(const wire::Bytes&, std::string&)>;

// One row of the command table. The parse function reduces a parser to its verdict and its reason;
// the values read are dropped here and checked in the tests for each command.
struct Command {
  const char* name;
  uint32_t code;
  wire::Bytes good;  // a well-formed buffer
  Parse parse;       // null: the command has no payload
};

// The table behind the two tests that run over all commands. A new command needs a row here to be
// covered by them, with null as its parser if it has no payload.
std::vector<Command> commands() {
  auto message = [](const wire::Bytes& b, std::string& why) {
    wire::OutgoingMessage m;
    return wire::parse_message(b, m, why);
  };
  auto ussd = [](const wire::Bytes& b, std::string& why) {
    std::string text;
    return wire::parse_ussd_request(b, text, why);
  };
  return {
      {"sms test", NUV_SMS_CMD_TEST, bytes_of(sms_buf(NUV_SMS_CMD_TEST)),
       [](const wire::Bytes& b, std::string& why) {
         uint8_t v = 0;
         return wire::parse_test(b, v, why);
       }},
      {"sms start", NUV_SMS_CMD_INIT, bytes_of(sms_buf(NUV_SMS_CMD_INIT)), nullptr},
      {"sms settings", NUV_SMS_CMD_SET_CFG_PARA, bytes_of(sms_buf(NUV_SMS_CMD_SET_CFG_PARA)),
       [](const wire::Bytes& b, std::string& why) {
         wire::SettingsCommand s;
         return wire::parse_settings(b, s, why);
       }},
      {"sms send", NUV_SMS_CMD_SEND, bytes_of(sms_buf(NUV_SMS_CMD_SEND)), message},
      {"sms save", NUV_SMS_CMD_WRITE, bytes_of(sms_buf(NUV_SMS_CMD_WRITE)), message},
      {"sms delete", NUV_SMS_CMD_DELETE, bytes_of(sms_buf(NUV_SMS_CMD_DELETE)),
       [](const wire::Bytes& b, std::string& why) {
         wire::DeleteCommand d;
         return wire::parse_delete(b, d, why);
       }},
      {"sms modify tag", NUV_SMS_CMD_MODIFY_TAG, bytes_of(sms_buf(NUV_SMS_CMD_MODIFY_TAG)),
       [](const wire::Bytes& b, std::string& why) {
         uint32_t id = 0;
         return wire::parse_tag(b, id, why);
       }},
      {"sms delete for Vorn", NUV_SMS_CMD_DELETE_FOR_VORN,
       bytes_of(sms_buf(NUV_SMS_CMD_DELETE_FOR_VORN)),
       [](const wire::Bytes& b, std::string& why) {
         wire::VornDeleteCommand d;
         return wire::parse_vorn_delete(b, d, why);
       }},
      {"pbm start", NUV_PBM_CMD_INIT, bytes_of(pbm_buf(NUV_PBM_CMD_INIT)), nullptr},
      {"pbm write", NUV_PBM_CMD_WRITE, bytes_of(pbm_buf(NUV_PBM_CMD_WRITE)),
       [](const wire::Bytes& b, std::string& why) {
         PbmRecord r;
         return wire::parse_pbm_record(b, r, why);
       }},
      {"pbm delete", NUV_PBM_CMD_DELETE, bytes_of(pbm_buf(NUV_PBM_CMD_DELETE)),
       [](const wire::Bytes& b, std::string& why) {
         wire::PbmDelete d;
         return wire::parse_pbm_delete(b, d, why);
       }},
      {"ussd dial", NUV_USSD_CMD_ORIG, bytes_of(ussd_buf(NUV_USSD_CMD_ORIG)), ussd},
      {"ussd answer", NUV_USSD_CMD_ANSWER, bytes_of(ussd_buf(NUV_USSD_CMD_ANSWER, "1")), ussd},
      {"ussd cancel", NUV_USSD_CMD_CANCEL, bytes_of(ussd_buf(NUV_USSD_CMD_CANCEL)), nullptr},
  };
}

TEST(WireTest, EveryCommandCodeIsReadFromAWellFormedBuffer) {
  for (const Command& c : commands()) {
    SCOPED_TRACE(c.name);
    // Starts from a value other than the expected code, so the comparison below holds only if the
    // call really wrote its result.
    uint32_t code = 0xFFFFFFFF;
    ASSERT_TRUE(wire::command_code(c.good, code));
    EXPECT_EQ(code, c.code);
    // Commands without a payload are done once their code is read.
    if (!c.parse) continue;
    std::string why;
    EXPECT_TRUE(c.parse(c.good, why)) << why;
    // An accepted buffer must leave the reason untouched, or a caller could report a fault that
    // did not happen.
    EXPECT_EQ(why, "");
  }
}

// A datagram cut short or carrying more than the buffer is no command: the service's
// buffer size is part of the format.
TEST(WireTest, BuffersOfAnyOtherLengthAreRefused) {
  for (const Command& c : commands()) {
    // Without a parser there is nothing that could refuse the length.
    if (!c.parse) continue;
    // Nothing at all, less than a command code, the bare code, a little more, then one byte short,
    // one byte over and twice the size.
    for (size_t size : {size_t{0}, size_t{3}, size_t{4}, size_t{8}, c.good.size() - 1,
                        c.good.size() + 1, 2 * c.good.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
      wire::Bytes b = c.good;
      // Cutting or padding with zeros keeps the start of the buffer valid, so the length is the
      // only reason left to refuse it.
      b.resize(size, 0);
      std::string why;
      EXPECT_FALSE(c.parse(b, why));
      // The text must name both sizes, which also shows that the length is judged before any
      // field: a buffer of 0 bytes gets the same reason as one that is a byte short.
      EXPECT_EQ(why, "buffer of " + std::to_string(size) + " bytes, not " +
                         std::to_string(c.good.size()));
    }
  }
}

TEST(WireTest, CommandCodeNeedsFourBytes) {
  // The code in little-endian order, 0x67 in its lowest byte. The fifth byte is there to be left
  // out: the longest slice below ends before it.
  const wire::Bytes b = {0x67, 0x00, 0x00, 0x00, 0xFF};
  for (size_t size = 0; size < 4; ++size) {
    // A failed read must leave the caller's variable alone, so 7 has to survive.
    uint32_t code = 7;
    EXPECT_FALSE(wire::command_code(wire::Bytes(b.begin(), b.begin() + size), code)) << size;
    EXPECT_EQ(code, 7u);
  }
  uint32_t code = 0;
  EXPECT_TRUE(wire::command_code(wire::Bytes(b.begin(), b.begin() + 4), code));
  EXPECT_EQ(code, NUV_SMS_CMD_MODIFY_TAG);
}

// ---- SMS ---------------------------------------------------------------------------

TEST(WireTest, MessageIsReadAsTheLibraryFilledIt) {
  // The texts are UTF-8 going in and UTF-16 units coming out: the two bytes C3 A9 become 00E9 and
  // the three bytes E2 82 AC become 20AC. An empty text with no receiver is still well formed for
  // the parser.
  struct Case {
    const char* text;
    const char* to;
    uint32_t dcs;
    std::vector<uint16_t> units;
    std::vector<std::string> receivers;
  } cases[] = {
      {"Hi", "+4917011111;+4917022222", NUV_SMS_DCS_7BIT, {'H', 'i'}, {"+4917011111", "+4917022222"}},
      {"\xC3\xA9\xE2\x82\xAC", "1;2;3;4;5", NUV_SMS_DCS_UCS2, {0x00E9, 0x20AC}, {"1", "2", "3", "4", "5"}},
      {"", "", NUV_SMS_DCS_7BIT, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (uint32_t code : {NUV_SMS_CMD_SEND, NUV_SMS_CMD_WRITE}) {
      wire::OutgoingMessage m;
      std::string why;
      ASSERT_TRUE(wire::parse_message(bytes_of(message_buf(code, c.text, c.to)), m, why)) << why;
      EXPECT_EQ(m.id, 7u);
      EXPECT_EQ(m.dcs, c.dcs);
      EXPECT_EQ(m.units, c.units);
      EXPECT_EQ(m.receivers, c.receivers);
      // The first and the last byte together show that the field is carried over at its full
      // width.
      EXPECT_EQ(m.extra[0], code == NUV_SMS_CMD_SEND ? 0xEE : 0x00);
      EXPECT_EQ(m.extra[NUV_SMS_EXTRA_SIZE - 1], code == NUV_SMS_CMD_SEND ? 0xEE : 0x00);
    }
  }
}

// Each limit is tried on both sides: 5 and 6 receivers, 800 and 801 bytes. The largest value of
// each field follows, 255 and 65535, which would lead far past the buffer if it were followed.
TEST(WireTest, MessageCountsAndCodingOutOfRangeAreRefused) {
  struct Case {
    const char* what;
    std::function<void(SmsMsgStruct&)> change;
    const char* why;  // empty: accepted
  } cases[] = {
      {"five receivers", [](SmsMsgStruct& m) { m.receiver_count = 5; }, ""},
      {"six receivers", [](SmsMsgStruct& m) { m.receiver_count = 6; }, "receiver_count 6 above 5"},
      {"255 receivers", [](SmsMsgStruct& m) { m.receiver_count = 255; }, "receiver_count 255 above 5"},
      {"800 bytes", [](SmsMsgStruct& m) { m.msg_len = 800; }, ""},
      {"801 bytes", [](SmsMsgStruct& m) { m.msg_len = 801; }, "msg_len 801 above 800"},
      {"65535 bytes", [](SmsMsgStruct& m) { m.msg_len = 0xFFFF; }, "msg_len 65535 above 800"},
      {"coding 0", [](SmsMsgStruct& m) { m.dcs = 0; }, "unknown dcs 0"},
      {"coding 3", [](SmsMsgStruct& m) { m.dcs = 3; }, "unknown dcs 3"},
      {"UCS-2 of even length", [](SmsMsgStruct& m) { m.dcs = NUV_SMS_DCS_UCS2; m.msg_len = 800; }, ""},
      {"UCS-2 of odd length", [](SmsMsgStruct& m) { m.dcs = NUV_SMS_DCS_UCS2; m.msg_len = 3; },
       "UCS-2 text of odd length 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All five slots get a proper receiver, so raising the count to 5 meets terminated fields and
    // the count alone is under test.
    SmsCmdBuf buf = message_buf(NUV_SMS_CMD_SEND, "Hi", "1;2;3;4;5");
    // Back to one receiver, so that a case changes nothing but what it names.
    buf.u.msg.receiver_count = 1;
    c.change(buf.u.msg);
    wire::OutgoingMessage m;
    std::string why;
    // The expected verdict comes from the expected reason: an empty reason means the message is
    // accepted.
    EXPECT_EQ(wire::parse_message(bytes_of(buf), m, why), c.why[0] == '\0');
    EXPECT_EQ(why, c.why);
    if (c.why[0] == '\0') {
      EXPECT_EQ(m.receivers.size(), static_cast<size_t>(buf.u.msg.receiver_count));
      // The announced length decides, not the "Hi" in the buffer: 800 bytes give 800 units in
      // 7-bit coding, where a byte is a unit, and 400 in UCS-2, where two bytes make one.
      EXPECT_EQ(m.units.size(), buf.u.msg.dcs == NUV_SMS_DCS_UCS2 ? buf.u.msg.msg_len / 2u : buf.u.msg.msg_len);
    }
  }
}

// A receiver slot that is read must end within its 41 bytes; the slots behind the count
// are not read at all.
TEST(WireTest, ReceiverWithoutTerminatingZeroIsRefused) {
  // Breaks the last slot that is counted: the first, a middle and the final one of the five.
  for (uint8_t count : {1, 3, 5}) {
    SCOPED_TRACE(count);
    SmsCmdBuf buf = message_buf(NUV_SMS_CMD_SEND, "Hi", "1;2;3;4;5");
    // Overwrites all 41 bytes of the slot, its terminating zero included.
    std::memset(buf.u.msg.receivers[count - 1], '7', NUV_SMS_RECEIVER_SIZE);
    buf.u.msg.receiver_count = count;
    wire::OutgoingMessage m;
    std::string why;
    EXPECT_FALSE(wire::parse_message(bytes_of(buf), m, why));
    EXPECT_EQ(why, "receiver field has no terminating zero");
    // With the count one lower, the broken slot lies just behind the ones in use and must not
    // matter. For a count of 1 this leaves no receivers, which is accepted too.
    buf.u.msg.receiver_count = static_cast<uint8_t>(count - 1);
    why.clear();
    EXPECT_TRUE(wire::parse_message(bytes_of(buf), m, why)) << why;
  }
  // 40 characters and the zero fill a slot exactly.
  SmsCmdBuf buf = message_buf(NUV_SMS_CMD_SEND);
  // Writes 40 of the 41 bytes and relies on the last one still being zero.
  std::memset(buf.u.msg.receivers[0], '7', NUV_SMS_RECEIVER_SIZE - 1);
  wire::OutgoingMessage m;
  std::string why;
  ASSERT_TRUE(wire::parse_message(bytes_of(buf), m, why)) << why;
  EXPECT_EQ(m.receivers, std::vector<std::string>{std::string(40, '7')});
}

TEST(WireTest, SettingsAddressMayFillItsField) {
  // Unlike a receiver, an address that fills its field without a zero is valid; a zero before the
  // end cuts it, so "12", zero, "34" reads as "12". That literal is written in two pieces because
  // "\034" would be a single octal escape, and its length of 5 is given because the zero would
  // otherwise end it.
  struct Case {
    std::string sca;
    std::string read;
  } cases[] = {{"+4917", "+4917"}, {"", ""}, {std::string(32, '9'), std::string(32, '9')},
               {std::string("12\0" "34", 5), "12"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sca);
    SmsCmdBuf buf = sms_buf(NUV_SMS_CMD_SET_CFG_PARA);
    // Clears the address that the helper put in, which would otherwise show through in the empty
    // case.
    std::memset(buf.u.cfg.sca, 0, sizeof buf.u.cfg.sca);
    std::memcpy(buf.u.cfg.sca, c.sca.data(), c.sca.size());
    wire::SettingsCommand s;
    std::string why;
    ASSERT_TRUE(wire::parse_settings(bytes_of(buf), s, why));
    EXPECT_EQ(s.sca, c.read);
    EXPECT_EQ(s.valid, 167);
    EXPECT_EQ(s.report_switch, 1);
  }
}

TEST(WireTest, DeleteCommandsCarryTheirValuesAndTheWholeList) {
  SmsCmdBuf buf = sms_buf(NUV_SMS_CMD_DELETE);
  buf.u.del.delete_arg1 = nuvsim::kDeleteByStoreAndTag;
  // All 16 bits set: the value must come back as 65535 and not as -1.
  buf.u.del.delete_arg2 = 0xFFFF;
  uint32_t last = 0xA1B2C3D4;
  // Writes the last four bytes of the list, so that its final entry is known as well as the first
  // one, the 5 from the helper.
  std::memcpy(buf.u.del.delete_list + sizeof buf.u.del.delete_list - sizeof last, &last, sizeof last);
  wire::DeleteCommand d;
  std::string why;
  ASSERT_TRUE(wire::parse_delete(bytes_of(buf), d, why));
  EXPECT_EQ(d.arg1, nuvsim::kDeleteByStoreAndTag);
  EXPECT_EQ(d.arg2, 0xFFFF);
  // The parser hands over every slot, unused zeros included; it does not stop at the first 0. The
  // size is asserted before the two ends are looked at.
  ASSERT_EQ(d.list.size(), nuvsim::kDeleteMaxIds);
  EXPECT_EQ(d.list.front(), 5u);
  EXPECT_EQ(d.list.back(), last);

  wire::VornDeleteCommand v;
  ASSERT_TRUE(wire::parse_vorn_delete(bytes_of(sms_buf(NUV_SMS_CMD_DELETE_FOR_VORN)), v, why));
  EXPECT_EQ(v.mode, nuvsim::kVornDeleteStore);
  // The parser takes just the first list entry as the value, the one the helper filled with the
  // store.
  EXPECT_EQ(v.value, static_cast<uint32_t>(nuvsim::kStoreNv));

  uint32_t id = 0;
  ASSERT_TRUE(wire::parse_tag(bytes_of(sms_buf(NUV_SMS_CMD_MODIFY_TAG)), id, why));
  EXPECT_EQ(id, 9u);
  uint8_t byte = 0;
  ASSERT_TRUE(wire::parse_test(bytes_of(sms_buf(NUV_SMS_CMD_TEST)), byte, why));
  EXPECT_EQ(byte, 0x5A);
}

// ---- Phonebook ---------------------------------------------------------------------

TEST(WireTest, PhonebookRecordIsTakenAsSent) {
  PbmRecord sent = record();
  PbmRecord got;
  // Fills the target with a pattern, so a byte that the parser left unwritten shows up in the
  // comparison.
  std::memset(&got, 0xCC, sizeof got);
  std::string why;
  ASSERT_TRUE(wire::parse_pbm_record(bytes_of(pbm_write_buf(sent)), got, why)) << why;
  // Compares the raw bytes, so what lies behind the zero of a text field has to arrive unchanged
  // as well.
  EXPECT_EQ(std::memcmp(&got, &sent, sizeof got), 0);
}

TEST(WireTest, PhonebookTextFieldWithoutTerminatingZeroIsRefused) {
  // Offset and width let one loop spoil any text field through a byte pointer. A text field added
  // to the record needs a row here.
  struct Field {
    const char* name;
    size_t offset;
    size_t width;
  } fields[] = {
      {"name", offsetof(PbmRecord, name), sizeof(PbmRecord::name)},
      {"number", offsetof(PbmRecord, number), sizeof(PbmRecord::number)},
      {"anr", offsetof(PbmRecord, anr), sizeof(PbmRecord::anr)},
      {"anr1", offsetof(PbmRecord, anr1), sizeof(PbmRecord::anr1)},
      {"anr2", offsetof(PbmRecord, anr2), sizeof(PbmRecord::anr2)},
      {"email", offsetof(PbmRecord, email), sizeof(PbmRecord::email)},
      {"sne", offsetof(PbmRecord, sne), sizeof(PbmRecord::sne)},
      {"groups", offsetof(PbmRecord, groups), sizeof(PbmRecord::groups)},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    // Starts afresh for each field, so just one of them is broken at a time.
    PbmRecord r = record();
    char* field = reinterpret_cast<char*>(&r) + f.offset;
    std::memset(field, 'x', f.width);
    PbmRecord got;
    std::string why;
    EXPECT_FALSE(wire::parse_pbm_record(bytes_of(pbm_write_buf(r)), got, why));
    // The reason names the field that is at fault, not a neighbour that the unterminated text
    // would run into.
    EXPECT_EQ(why, std::string(f.name) + " field has no terminating zero");
    // The longest text that fits: the zero in the field's last byte.
    field[f.width - 1] = '\0';
    why.clear();
    ASSERT_TRUE(wire::parse_pbm_record(bytes_of(pbm_write_buf(r)), got, why)) << why;
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(&got) + f.offset), f.width - 1);
  }
}

// A count of 0 is accepted and gives an empty list. 500 is the number of slots; 501 and the
// largest 32-bit value must be refused before any index is read.
TEST(WireTest, PhonebookDeleteCountOutOfRangeIsRefused) {
  struct Case {
    uint32_t count;
    const char* why;
  } cases[] = {{0, ""}, {1, ""}, {500, ""}, {501, "index count 501 above 500"},
               {0xFFFFFFFF, "index count 4294967295 above 500"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    wire::PbmDelete d;
    std::string why;
    EXPECT_EQ(wire::parse_pbm_delete(bytes_of(pbm_delete_buf(nuvsim::kPbmStoreSim, c.count)), d, why),
              c.why[0] == '\0');
    EXPECT_EQ(why, c.why);
    // After a refusal the contents of the result are not specified here, so they are not looked
    // at.
    if (c.why[0] != '\0') continue;
    EXPECT_EQ(d.store, nuvsim::kPbmStoreSim);
    ASSERT_EQ(d.indexes.size(), c.count);
    // An empty list has no first or last element to ask for.
    if (c.count > 0) {
      EXPECT_EQ(d.indexes.front(), 3);
      // For a count of 500 the last index is 3 + 500 - 1 = 502.
      EXPECT_EQ(d.indexes.back(), 3 + static_cast<int32_t>(c.count) - 1);
    }
  }
}

// ---- USSD --------------------------------------------------------------------------

TEST(WireTest, UssdRequestLengthAndCodingAreChecked) {
  const std::string longest(nuvsim::kUssdTextMax, '1');
  // The length must lie between 1 and 183, and the text then ends at the first zero or at the
  // length, whichever comes first: "*100#" with length 20 stays "*100#", with length 2 it becomes
  // "*1". A text that begins with a zero passes the length check with 2 but is refused because
  // nothing is left of it.
  struct Case {
    const char* what;
    UssdCmdBuf buf;
    const char* why;  // empty: accepted
    std::string text;
  } cases[] = {
      {"dial", ussd_buf(NUV_USSD_CMD_ORIG, "*100#"), "", "*100#"},
      {"longest text", ussd_buf(NUV_USSD_CMD_ANSWER, longest), "", longest},
      {"a zero inside the length", ussd_buf(NUV_USSD_CMD_ORIG, std::string("*1\0" "00#", 6)), "", "*1"},
      {"length beyond the text", ussd_buf(NUV_USSD_CMD_ORIG, "*100#", 1, 20), "", "*100#"},
      {"length shorter than the text", ussd_buf(NUV_USSD_CMD_ORIG, "*100#", 1, 2), "", "*1"},
      {"length 0", ussd_buf(NUV_USSD_CMD_ORIG, "", 1, 0), "USSD text length 0 outside 1 to 183", ""},
      {"length 184", ussd_buf(NUV_USSD_CMD_ORIG, "*100#", 1, 184), "USSD text length 184 outside 1 to 183", ""},
      {"length 2^32 - 1", ussd_buf(NUV_USSD_CMD_ORIG, "*100#", 1, 0xFFFFFFFF),
       "USSD text length 4294967295 outside 1 to 183", ""},
      {"coding 0", ussd_buf(NUV_USSD_CMD_ORIG, "*100#", 0), "unknown USSD coding 0", ""},
      {"coding 2", ussd_buf(NUV_USSD_CMD_ANSWER, "1", 2), "unknown USSD coding 2", ""},
      {"text that begins with a zero", ussd_buf(NUV_USSD_CMD_ORIG, std::string("\0" "1", 2)), "empty USSD text", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text, why;
    EXPECT_EQ(wire::parse_ussd_request(bytes_of(c.buf), text, why), c.why[0] == '\0');
    EXPECT_EQ(why, c.why);
    if (c.why[0] == '\0') {
      EXPECT_EQ(text, c.text);
    }
  }
}

// The text field holds the longest text and a zero: a full field without one is still
// read only within the length.
TEST(WireTest, UssdTextIsNeverReadPastItsLength) {
  // Of the 200 digits only those that fit are copied, so the field is full and has no zero, while
  // the announced length is the allowed maximum of 183.
  UssdCmdBuf buf = ussd_buf(NUV_USSD_CMD_ORIG, std::string(200, '5'), 1, nuvsim::kUssdTextMax);
  // Fills the payload behind the request with another digit, so that reading beyond the field
  // would bring in a 6.
  std::memset(buf.payload + sizeof(nuvsim::UssdRequestFields), '6',
              sizeof buf.payload - sizeof(nuvsim::UssdRequestFields));
  std::string text, why;
  ASSERT_TRUE(wire::parse_ussd_request(bytes_of(buf), text, why)) << why;
  // Exactly 183 fives: one byte too many would already show as an extra 5 from the field's last
  // byte.
  EXPECT_EQ(text, std::string(nuvsim::kUssdTextMax, '5'));
}

}  // namespace
