// The names through which the library and the services share state: the parameters of
// sms.db (table param) and pbm.db (table pbm_param), the texts and values they hold, and
// the operation states of the command flags. The library (sms/, pbm/, db/, ussd/) and
// the host tools (the simulator, which plays the services, and nuvctl) spell every one of
// them through this file only. Header-only, C++, not installed.
#ifndef NUVWMS_COMMON_NAMES_H
#define NUVWMS_COMMON_NAMES_H

#include <cstdint>

#include "nuv_sms.h"  // NUV_SMS_OP_*

namespace nuv::names {

// ---- sms.db, param ---------------------------------------------------------------------

// Readiness and events, texts (kTrue or anything else).
inline constexpr char kSmsReadyFlag[] = "sms_ready_flag";
inline constexpr char kNewMsgFlag[] = "new_msg_flag";
inline constexpr char kStatusReportFlag[] = "status_report_flag";

// Operation-state flags, integers holding an OpState (below).
inline constexpr char kSmsSendFlag[] = "sms_send_flag";            // command 100
inline constexpr char kSmsSaveFlag[] = "sms_save_flag";            // 101
inline constexpr char kSmsDeleteFlag[] = "sms_delete_flag";        // 102 and 105
inline constexpr char kSmsSetParamFlag[] = "sms_set_param_flag";   // 2

// Counts of the last send or save, integers, stored before its flag becomes succeeded.
inline constexpr char kSuccessNumFlag[] = "success_num_flag";
inline constexpr char kFailureNumFlag[] = "failure_num_flag";

// The message stores: full (texts), unread messages and capacity (integers); the SIM
// card's (MemStore 2) and the device's (MemStore 3).
inline constexpr char kSimFullFlag[] = "sim_full_flag";
inline constexpr char kNvFullFlag[] = "nv_full_flag";
inline constexpr char kSimUnreadNumFlag[] = "sim_unread_num_flag";
inline constexpr char kNvUnreadNumFlag[] = "nv_unread_num_flag";
inline constexpr char kSimCapNumFlag[] = "sim_cap_num_flag";
inline constexpr char kNvCapNumFlag[] = "nv_cap_num_flag";

// The message settings in force: status-report switch and validity (integers), the
// service-centre address (text).
inline constexpr char kReportSwitch[] = "report_switch";
inline constexpr char kValid[] = "valid";
inline constexpr char kSca[] = "sca";

// ---- pbm.db, pbm_param -------------------------------------------------------------------

// Operation-state flags of the write (code 2) and delete (code 3) commands.
inline constexpr char kPbmWriteFlag[] = "pbm_write_flag";
inline constexpr char kPbmDeleteFlag[] = "pbm_delete_flag";

// The SIM phonebook's limits (integers).
inline constexpr char kPbmSimCap[] = "pbm_sim_cap";
inline constexpr char kSimNumMaxLen[] = "sim_num_max_len";
inline constexpr char kSimNameMaxLen[] = "sim_name_max_len";

// Readiness (text), and the subscriber's own number: msisdn_num (text) holds it while
// get_msisdn_flag (integer) is kMsisdnAvailable.
inline constexpr char kPbmReadyFlag[] = "pbm_ready_flag";
inline constexpr char kGetMsisdnFlag[] = "get_msisdn_flag";
inline constexpr char kMsisdnNum[] = "msisdn_num";
inline constexpr int32_t kMsisdnAvailable = 3;

// ---- Values ----------------------------------------------------------------------------

// The texts of the yes-or-no parameters (readiness, events, full stores). Only exactly
// kTrue is yes; the readers compare case-sensitively.
inline constexpr char kTrue[] = "TRUE";
inline constexpr char kFalse[] = "FALSE";

// OpState, the value of every operation-state flag, the SMS and the phonebook ones alike.
// The values are those of nuv_sms.h.
inline constexpr int32_t kOpNone = NUV_SMS_OP_NONE;
inline constexpr int32_t kOpInProgress = NUV_SMS_OP_IN_PROGRESS;
inline constexpr int32_t kOpSucceeded = NUV_SMS_OP_SUCCEEDED;
inline constexpr int32_t kOpFailed = NUV_SMS_OP_FAILED;

}  // namespace nuv::names

#endif
