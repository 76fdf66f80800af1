// The fault table's rows of the SMS client: command buffers, the start and test
// commands, readiness, the operation-state flags, the settings, the send, save, delete
// and re-tag commands, and the text conversions.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/paths.h"
#include "nuv_sms.h"
#include "nuv_wms_db.h"
#include "tests/db/sms_db_faults.h"
#include "tests/fault/harness/fault_table.h"
#include "tests/fault/harness/rows.h"

namespace nuvfault {

// Adds the SMS client's rows to the fault table: for each function the call to run, its result
// when nothing fails and the results it may give when something does. Most rows come from two
// local helpers: one for functions that just read the database, one for functions that run with a
// peer at the service socket and may change certain parameters. Rows whose function returns values
// through pointers also get a function that prints those values for comparison. The table keeps
// the calls, so data they use is static or held by shared pointers, never a reference to a local.
void add_sms_client_rows(std::vector<FaultCase>& t) {
  // Use the returned pointer before adding another row: the rows live in a vector, which may move
  // them when it grows.
  auto reader = [&t](std::string name, std::function<int()> call, int ok, std::vector<int> failures) {
    return add_row(t, std::move(name), sms_db_with_messages, std::move(call), ok, std::move(failures),
                   Trace::kReadOnly);
  };
  // Functions that write flags or settings without examining the writes (or through two
  // statements each): only those parameters' rows may change.
  auto flags = [&t](std::string name, std::function<int()> call, int ok, std::vector<int> failures,
                    std::vector<const char*> names) {
    FaultCase* c = add_row(t, std::move(name), sms_db_with_messages,
                           with_peer(nuv::paths::kWmsSocket, std::move(call)), ok, std::move(failures),
                           Trace::kCustom);
    // Replaces the fixed read-only rule of the other rows with a check against the given names. An
    // empty list permits no parameter to change.
    c->trace_ok = only_params(std::move(names));
    return c;
  };

  add_row(t, "NUV_SMS_GetCmdBuf", nullptr, cmd_buf_call<SmsCmdBuf>(NUV_SMS_GetCmdBuf, NUV_SMS_FreeCmdBuf),
          0, {1}, Trace::kReadOnly);
  add_row(t, "NUV_SMS_Init", nullptr, with_peer(nuv::paths::kWmsSocket, [] { return NUV_SMS_Init(); }),
          0, {1}, Trace::kReadOnly);
  add_row(t, "nuv_libwms_send_test_cmd", nullptr, with_peer(nuv::paths::kWmsSocket, [] {
    static const uint8_t kByte = 7;
    return nuv_libwms_send_test_cmd(&kByte);
  }), 0, {1}, Trace::kReadOnly);
  reader("nuv_sms_isSmsPrepared", [] { return nuv_sms_isSmsPrepared(); }, 1, {0});
  flags("NUV_SMS_GetNewMsgFlag", [] { return NUV_SMS_GetNewMsgFlag(); }, 1, {0}, {"new_msg_flag"});
  flags("NUV_SMS_GetStatusReportFlag", [] { return NUV_SMS_GetStatusReportFlag(); }, 1, {0},
        {"status_report_flag"});
  for (bool send : {true, false}) {
    // Shared by the call that fills the counts and the function that prints them, so it lives as
    // long as either does.
    auto counts = std::make_shared<std::array<uint8_t, 2>>();
    FaultCase* c = flags(send ? "NUV_SMS_GetSendSmsState" : "NUV_SMS_GetSaveSmsState", [counts, send] {
      *counts = {0xEE, 0xEE};
      return send ? NUV_SMS_GetSendSmsState(&(*counts)[0], &(*counts)[1])
                  : NUV_SMS_GetSaveSmsState(&(*counts)[0], &(*counts)[1]);
    }, send ? 2 : 3, {3}, {send ? "sms_send_flag" : "sms_save_flag"});
    c->output = [counts] { return std::to_string((*counts)[0]) + "/" + std::to_string((*counts)[1]); };
    // Each call first sets both counts to 0xEE, which is 238 in decimal, so this text means that
    // neither was written.
    c->untouched = "238/238";
    c->output_on_failure_any = true;
  }
  // An outcome that is stored is never read as 0: a flag that cannot be read (also a file
  // still locked after the wait) gives 3.
  flags("NUV_SMS_GetDeleteSmsState", [] { return NUV_SMS_GetDeleteSmsState(); }, 2, {3}, {"sms_delete_flag"});
  // The normal result here is already 3, the value an unreadable flag gives, so there is no
  // separate failure result to list.
  flags("NUV_SMS_GetCfgParaState", [] { return NUV_SMS_GetCfgParaState(); }, 3, {}, {"sms_set_param_flag"});
  reader("NUV_SMS_GetMemStoreFullInfo", [] { return NUV_SMS_GetMemStoreFullInfo(3); }, 1, {0});
  reader("NUV_SMS_GetSmsMemStoreUnreadNum", [] { return static_cast<int>(NUV_SMS_GetSmsMemStoreUnreadNum(3)); }, 4, {0});
  reader("NUV_SMS_GetSmsMemStoreCapacity", [] { return static_cast<int>(NUV_SMS_GetSmsMemStoreCapacity(3)); }, 100, {0});
  for (bool report : {true, false}) {
    auto v = std::make_shared<uint8_t>();
    FaultCase* c = reader(report ? "NUV_SMS_GetCfgPara_StatusReport" : "NUV_SMS_GetCfgPara_Valid", [v, report] {
      *v = 0xEE;
      return report ? NUV_SMS_GetCfgPara_StatusReport(v.get()) : NUV_SMS_GetCfgPara_Valid(v.get());
    }, 0, {1, 2});
    c->output = [v] { return std::to_string(*v); };
    // The 0xEE set before the call, printed in decimal: the function left the value alone.
    c->untouched = "238";
    c->other_outputs = {"0"};  // a busy read finds no value: 0
  }
  {
    auto buf = std::make_shared<Guarded>(NUV_PARAM_TEXT_SIZE);
    FaultCase* c = reader("NUV_SMS_GetCfgPara_Sca", [buf] {
      // The buffer is shared by all runs of the row; without the reset, text from an earlier run
      // could pass for this one's.
      buf->reset();
      return NUV_SMS_GetCfgPara_Sca(buf->data());
    }, 0, {1, 2});
    output_of(c, buf);
  }
  // Two parameters are reset, so a fault may leave one changed and the other not; both names are
  // permitted.
  flags("NUV_UI_sms_Reset", [] { return NUV_UI_sms_Reset(); }, 0, {1}, {"valid", "report_switch"});
  // With no failure result listed, 0 is the one result this row expects.
  add_row(t, "NUV_SMS_FillMsgStruct", nullptr, [] {
    SmsMsgStruct m;
    return NUV_SMS_FillMsgStruct("Grüße", "+4911;+4922", 5, 0, &m);
  }, 0, {}, Trace::kReadOnly);
  // Static, so that the lambda can use it without a capture and it still exists when the table
  // runs the call.
  static const uint8_t kExtra[NUV_SMS_EXTRA_SIZE] = {1, 2, 3};
  flags("NUV_SMS_SendSms", [] { return NUV_SMS_SendSms("Hello", "+4911;+4922", 0, 9, kExtra); }, 0, {1},
        {"sms_send_flag"});
  flags("NUV_SMS_WriteSms", [] { return NUV_SMS_WriteSms("Grüße", "+4911", 9, 0); }, 0, {1}, {"sms_save_flag"});
  static const char kSca[NUV_SMS_SCA_SIZE] = "+491710760000";
  flags("NUV_SMS_SetCfgPara", [] { return NUV_SMS_SetCfgPara(kSca, 167, 1); }, 0, {1, 2}, {"sms_set_param_flag"});
  flags("NUV_SMS_SetCfgPara_Sca", [] { return NUV_SMS_SetCfgPara_Sca(kSca); }, 0, {1, 2}, {"sms_set_param_flag"});
  // Re-tagging moves no operation flag, hence the empty list of names.
  flags("NUV_SMS_ModifyMsgTag", [] { return NUV_SMS_ModifyMsgTag(3); }, 0, {1}, {});
  // Read as 32-bit ids with the lowest byte first, this is 1, then 2, then zeros.
  static const uint8_t kList[NUV_SMS_DELETE_LIST_SIZE] = {1, 0, 0, 0, 2};
  flags("NUV_SMS_DeleteSms", [] { return NUV_SMS_DeleteSms(1, 2, kList); }, 0, {1}, {"sms_delete_flag"});
  flags("NUV_SMS_DeleteSms_For_Vorn", [] { return NUV_SMS_DeleteSms_For_Vorn(1, 4); }, 0, {1}, {"sms_delete_flag"});

  // Conversions: only the hexadecimal one allocates (its work buffer).
  add_row(t, "nuv_sms_change_string_to_ucs2", nullptr, [] {
    uint16_t out[4] = {};
    uint32_t n = 0;
    int32_t r = nuv_sms_change_string_to_ucs2("00480069", 8, out, &n);
    // The eight hexadecimal digits must give the two units 0x48 and 0x69. If the function reports
    // success with anything else, the row returns 2, which is neither the expected 1 nor the
    // permitted failure 0.
    return r == 1 && (n != 2 || out[0] != 0x48 || out[1] != 0x69) ? 2 : r;
  }, 1, {0}, Trace::kReadOnly);
  // A plain function pointer suffices because these calls capture nothing. Each one checks its own
  // output and returns 0 if it is right: "1F" in base 16 must give 31, and the three bytes of
  // "H\xC3\xA9" must give two units.
  struct Pure {
    const char* name;
    int (*call)();
  };
  for (const Pure& p : {
           Pure{"UTF8ToUCS2", [] { uint16_t u[8]; return UTF8ToUCS2("H\xC3\xA9", 3, u, 8) == 2 ? 0 : 1; }},
           Pure{"UCS2ToUTF8", [] { const uint16_t u[2] = {0x48, 0xE9}; char b[8]; return UCS2ToUTF8(u, 2, b, 8) == 3 ? 0 : 1; }},
           Pure{"nuv_sms_asc_util_atoi", [] { uint32_t v = 0; return nuv_sms_asc_util_atoi(&v, "1F", 16) == 0 && v == 31 ? 0 : 1; }},
           Pure{"nuv_sms_util_asc_to_hex", [] { uint8_t b[2]; return nuv_sms_util_asc_to_hex("4A6B", b, 2) == 0 && b[1] == 0x6B ? 0 : 1; }},
           Pure{"NUV_SMS_split_str_by_separator", [] { char rows[3][8]; return NUV_SMS_split_str_by_separator("a;b", &rows[0][0], 8, ';', 3) == 2 ? 0 : 1; }},
       }) {
    add_row(t, p.name, nullptr, p.call, 0, {1}, Trace::kReadOnly);
  }
}

}  // namespace nuvfault
